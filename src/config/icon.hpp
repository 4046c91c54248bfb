#pragma once
// The default window icon, drawn in code: the red mark that also heads the
// server-address page.

#include <cstdint>

#include "util/rgba_image.hpp"

namespace plinthora::config {

using Icon = RgbaImage;

inline constexpr std::uint8_t kRed[3] = {0xf9, 0x42, 0x3a};  // #f9423a

// 32 x 32, opaque: on white, a red right triangle with its corners at the
// centres of pixels (6, 5), (26, 5) and (26, 25) (column, row), the right
// angle at the top right; pixels its edges cross are mixed with the white
// in proportion to the area they cover.
Icon default_window_icon();

}  // namespace plinthora::config
