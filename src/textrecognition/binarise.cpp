#include "textrecognition/binarise.hpp"

namespace plinthora::textrecognition {

std::vector<std::uint8_t> binarise(const screencapture::PixelBuffer& frame) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(frame.width) * frame.height);
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* row = frame.pixels.data() + static_cast<std::size_t>(y) * frame.bytes_per_row;
    std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * frame.width;
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
      // BT.601 luminance in 256ths: blue, green, red.
      const int luminance = (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8;
      dst[x] = luminance > kInkAbove ? 0 : 255;
    }
  }
  return out;
}

}  // namespace plinthora::textrecognition
