#include "textrecognition/binarise.hpp"

namespace plinthora::textrecognition {

std::vector<std::uint8_t> binarise(const screencapture::PixelBuffer& frame) {
  const std::size_t width = frame.width, height = frame.height;
  std::vector<std::uint8_t> out(width * height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = frame.pixels.data() + y * frame.bytes_per_row;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + 4 * x;
      // BT.601 luminance in 256ths: blue, green, red.
      out[y * width + x] = static_cast<std::uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8);
    }
  }
  const std::size_t columns = (width + kBlock - 1) / kBlock, rows = (height + kBlock - 1) / kBlock;
  std::vector<std::uint32_t> sums(columns * rows, 0), counts(columns * rows, 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t block = (y / kBlock) * columns + x / kBlock;
      sums[block] += out[y * width + x];
      ++counts[block];
    }
  }
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t block = (y / kBlock) * columns + x / kBlock;
      const bool light = sums[block] > static_cast<std::uint32_t>(kLightBlockAbove) * counts[block];
      std::uint8_t& pixel = out[y * width + x];
      const bool ink = light ? pixel < kInkOnLightBelow : pixel > kInkOnDarkAbove;
      pixel = ink ? 0 : 255;
    }
  }
  return out;
}

}  // namespace plinthora::textrecognition
