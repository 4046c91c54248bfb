#pragma once
// Frame preparation for the recogniser: black ink on white whatever the
// colours of the original. Meeting windows put light names on dark video
// tiles next to dark text on light panels. Tesseract's own thresholding
// loses the light names, and one fixed cut turns light panels into large
// black areas that the recogniser reads slowly and less well, so each
// block of the frame decides by its own brightness which side is ink.

#include <cstdint>
#include <vector>

#include "screencapture/screencapture.hpp"

namespace plinthora::textrecognition {

inline constexpr std::uint32_t kBlock = 24;   // pixels on a side
inline constexpr int kLightBlockAbove = 150;  // mean luminance of a light block
inline constexpr int kInkOnDarkAbove = 120;   // light strokes on a dark block
inline constexpr int kInkOnLightBelow = 150;  // dark strokes on a light block

// One byte per pixel, rows of `width` bytes.
struct Grey {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// BT.601 luminance of a BGRA frame.
Grey luminance(const screencapture::PixelBuffer& frame);

// `image` at most `width` pixels wide, each pixel the mean of the area it
// covers; an image no wider is returned as it is.
Grey shrink(Grey image, std::uint32_t width);

// In place: 0 for ink, 255 for paper.
void binarise(Grey& image);

// A binarised image packed eight pixels to a byte, first pixel in the high
// bit, 1 for paper, rows of (width + 7) / 8 bytes: the form that Tesseract
// takes as already thresholded, so that it does not threshold it again.
std::vector<std::uint8_t> pack_bits(const Grey& binarised);

// `frame` binarised at its own size: rows of `frame.width` bytes.
std::vector<std::uint8_t> binarise(const screencapture::PixelBuffer& frame);

}  // namespace plinthora::textrecognition
