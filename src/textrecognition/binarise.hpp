#pragma once
// Frame preparation for the recogniser. Tesseract's own thresholding keeps
// dark text on light panels but loses light names on dark video tiles, the
// text that matters here; a fixed luminance cut makes every light stroke
// black ink on white, and the recogniser reads the inverted panels anyway.

#include <cstdint>
#include <vector>

#include "screencapture/screencapture.hpp"

namespace plinthora::textrecognition {

inline constexpr std::uint8_t kInkAbove = 150;

// One byte per pixel, rows of `frame.width` bytes: 0 where the BGRA pixel's
// luminance is above kInkAbove, else 255.
std::vector<std::uint8_t> binarise(const screencapture::PixelBuffer& frame);

}  // namespace plinthora::textrecognition
