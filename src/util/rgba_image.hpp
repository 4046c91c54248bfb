#pragma once
// A small picture handed between modules, such as the window icon.

#include <cstdint>
#include <vector>

namespace plinthora {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // row by row from the top, 8 bits per channel
};

}  // namespace plinthora
