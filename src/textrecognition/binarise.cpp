/*
 * Turns a BGRA frame into a grey image of one byte per pixel, which can then be shrunk by area
 * averaging, thresholded block by block into 0 for ink and 255 for paper, and packed to one bit
 * per pixel. shrink resamples rows and then columns in fixed point, using weights that taps works
 * out for each axis. binarise makes two passes over the same buffer: it gathers every block's sum
 * first and only then overwrites pixels. pack_bits expects binarise's 0/255 output.
 */
#include "textrecognition/binarise.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plinthora::textrecognition {
namespace {

// The source pixels one target pixel covers along an axis and how much of
// each, in 256ths: target pixel i is the weighted sum of the `taps` source
// pixels from first[i].
struct Taps {
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::uint16_t> weights;  // taps per target pixel
};

Taps taps(std::uint32_t from, std::uint32_t to) {
  const double scale = static_cast<double>(from) / to;
  Taps out;
  // A span `scale` wide that starts partway into a pixel can touch ceil(scale) + 1 pixels. Capping
  // this at `from` lets first[i] be clamped without going below zero.
  out.taps = std::min(static_cast<std::uint32_t>(std::ceil(scale)) + 1, from);
  out.first.resize(to);
  out.weights.assign(std::size_t{to} * out.taps, 0);
  for (std::uint32_t i = 0; i < to; ++i) {
    const double begin = i * scale, end = std::min<double>((i + 1) * scale, from);
    // Clamped so that first + taps never passes the row's end. Pixels outside [begin, end) get
    // zero weight. Example: 10 to 4 gives scale 2.5 and 4 taps, so target 1 spans 2.5 to 5 and
    // starts at source pixel 2.
    out.first[i] = std::min(static_cast<std::uint32_t>(begin), from - out.taps);
    std::uint16_t* w = &out.weights[std::size_t{i} * out.taps];
    int given = 0, last = 0;
    for (std::uint32_t k = 0; k < out.taps; ++k) {
      const double s = out.first[i] + k;
      const double covered = std::max(0.0, std::min(s + 1, end) - std::max(s, begin));
      w[k] = static_cast<std::uint16_t>(std::lround(256 * covered / scale));
      given += w[k];
      if (w[k] > 0) last = static_cast<int>(k);
    }
    // For that example the weights round to 51, 102, 102 and 0, which is 255; the last nonzero
    // weight becomes 103. A uniform area therefore keeps its exact value.
    w[last] = static_cast<std::uint16_t>(w[last] + 256 - given);  // rounding: the weights make 256
  }
  return out;
}

}  // namespace

Grey luminance(const screencapture::PixelBuffer& frame) {
  Grey out{frame.width, frame.height, std::vector<std::uint8_t>(std::size_t{frame.width} * frame.height)};
  for (std::size_t y = 0; y < frame.height; ++y) {
    // Source rows may be padded, so they are stepped by bytes_per_row, while output rows are
    // exactly `width` bytes.
    const std::uint8_t* row = frame.pixels.data() + y * frame.bytes_per_row;
    for (std::size_t x = 0; x < frame.width; ++x) {
      const std::uint8_t* p = row + 4 * x;
      // In 256ths: blue, green, red.
      out.pixels[y * frame.width + x] = static_cast<std::uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8);
    }
  }
  return out;
}

Grey shrink(Grey image, std::uint32_t width) {
  if (width == 0 || image.width <= width) return image;
  // Keeps the aspect ratio with at least one row. For example, 1000×500 shrunk to 300 wide gives
  // 150 rows.
  const auto height = static_cast<std::uint32_t>(
      std::max<long>(1, std::lround(static_cast<double>(image.height) * width / image.width)));
  const Taps across = taps(image.width, width), down = taps(image.height, height);
  // Rows first, kept in 256ths, then columns.
  std::vector<std::uint16_t> narrow(std::size_t{width} * image.height);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + y * image.width;
    std::uint16_t* out = narrow.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* source = row + across.first[x];
      const std::uint16_t* w = &across.weights[x * across.taps];
      std::uint32_t sum = 0;
      for (std::uint32_t k = 0; k < across.taps; ++k) sum += std::uint32_t{w[k]} * source[k];
      // At most 255 × 256 = 65280, so the row result fits in 16 bits.
      out[x] = static_cast<std::uint16_t>(sum);
    }
  }
  Grey out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  std::vector<std::uint32_t> sums(width);
  for (std::size_t y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::uint32_t k = 0; k < down.taps; ++k) {
      const std::uint32_t w = down.weights[y * down.taps + k];
      if (w == 0) continue;
      const std::uint16_t* row = narrow.data() + (down.first[y] + k) * std::size_t{width};
      for (std::size_t x = 0; x < width; ++x) sums[x] += w * row[x];
    }
    std::uint8_t* row = out.pixels.data() + y * width;
    // The sums are in 65536ths, so adding 32768 rounds to nearest before the shift.
    for (std::size_t x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>((sums[x] + 32768) >> 16);
  }
  return out;
}

void binarise(Grey& image) {
  const std::size_t width = image.width, height = image.height;
  std::vector<std::uint8_t>& out = image.pixels;
  // Blocks at the right and bottom edges can be partial, which is why counts holds each block's
  // real pixel count.
  const std::size_t columns = (width + kBlock - 1) / kBlock, rows = (height + kBlock - 1) / kBlock;
  std::vector<std::uint32_t> sums(columns * rows, 0), counts(columns * rows, 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t block = (y / kBlock) * columns + x / kBlock;
      sums[block] += out[y * width + x];
      ++counts[block];
    }
  }
  // Pixels are only rewritten after every block sum is final; overwriting during the first pass
  // would skew later blocks' means.
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t block = (y / kBlock) * columns + x / kBlock;
      // Comparing sum against 150 × count tests whether the mean is above 150 without a division.
      const bool light = sums[block] > static_cast<std::uint32_t>(kLightBlockAbove) * counts[block];
      std::uint8_t& pixel = out[y * width + x];
      const bool ink = light ? pixel < kInkOnLightBelow : pixel > kInkOnDarkAbove;
      pixel = ink ? 0 : 255;
    }
  }
}

std::vector<std::uint8_t> pack_bits(const Grey& binarised) {
  const std::size_t stride = (binarised.width + 7) / 8;
  std::vector<std::uint8_t> out(stride * binarised.height, 0);
  for (std::size_t y = 0; y < binarised.height; ++y) {
    const std::uint8_t* row = binarised.pixels.data() + y * binarised.width;
    std::uint8_t* bits = out.data() + y * stride;
    for (std::size_t x = 0; x < binarised.width; ++x) {
      // A bit is 1 only for paper, since 255 >> 7 = 1 and 0 >> 7 = 0. The first pixel sits in the
      // high bit; for example, x = 9 lands in byte 1, bit 6.
      bits[x / 8] = static_cast<std::uint8_t>(bits[x / 8] | ((row[x] >> 7) << (7 - x % 8)));
    }
  }
  return out;
}

std::vector<std::uint8_t> binarise(const screencapture::PixelBuffer& frame) {
  Grey image = luminance(frame);
  binarise(image);
  // Rows are `frame.width` bytes each, because luminance packs its output without the frame's row
  // padding.
  return std::move(image.pixels);
}

}  // namespace plinthora::textrecognition
