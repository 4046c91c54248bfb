/*
 * Resizes captured BGRA frames by bilinear interpolation in fixed point. taps precomputes, for
 * each output column and row, two neighbouring source coordinates and the weight of the second.
 * scale_bgra then blends the four surrounding pixels, channel by channel, alpha included.
 * configured_frame applies the configured size, and leaves the frame untouched when no size is set
 * or it already matches.
 */
#include <algorithm>
#include <cmath>

#include "screencapture/x11_service.hpp"

namespace plinthora::screencapture {
namespace {

// For each output coordinate: the two source coordinates around its centre
// and the weight of the second, in 256ths.
struct Tap {
  std::uint32_t a, b;
  std::uint32_t weight;
};

std::vector<Tap> taps(std::uint32_t from, std::uint32_t to) {
  std::vector<Tap> out(to);
  const double ratio = static_cast<double>(from) / to;
  for (std::uint32_t i = 0; i < to; ++i) {
    // Maps the output pixel's centre into source coordinates, clamped to the edge pixels; scaling
    // 4 to 2 gives a ratio of 2, so output 0 centres at 0.5: a=0, b=1, weight 128.
    const double centre = std::clamp((i + 0.5) * ratio - 0.5, 0.0, static_cast<double>(from - 1));
    const auto a = static_cast<std::uint32_t>(centre);
    out[i] = {a, std::min(a + 1, from - 1), static_cast<std::uint32_t>(std::lround((centre - a) * 256))};
  }
  return out;
}

}  // namespace

PixelBuffer scale_bgra(const PixelBuffer& source, std::uint32_t width, std::uint32_t height) {
  PixelBuffer out{width, height, 4 * width, std::vector<std::uint8_t>(4ull * width * height)};
  // With either size zero, the zero-filled buffer is returned as is.
  if (source.width == 0 || source.height == 0 || width == 0 || height == 0) return out;
  const auto xs = taps(source.width, width), ys = taps(source.height, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* r0 = source.pixels.data() + static_cast<std::size_t>(ys[y].a) * source.bytes_per_row;
    const std::uint8_t* r1 = source.pixels.data() + static_cast<std::size_t>(ys[y].b) * source.bytes_per_row;
    const std::uint32_t wy = ys[y].weight;
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * out.bytes_per_row;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t a = 4ull * xs[x].a, b = 4ull * xs[x].b;
      const std::uint32_t wx = xs[x].weight;
      for (int c = 0; c < 4; ++c) {
        const std::uint32_t top = r0[a + c] * (256 - wx) + r0[b + c] * wx;
        const std::uint32_t bottom = r1[a + c] * (256 - wx) + r1[b + c] * wx;
        // The two weights multiply to 65536 in all, so adding half of that before shifting by 16
        // rounds to nearest.
        dst[4 * x + c] = static_cast<std::uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
      }
    }
  }
  return out;
}

PixelBuffer configured_frame(PixelBuffer window, const StreamConfiguration& config) {
  if (config.width == 0 || config.height == 0 ||
      (window.width == config.width && window.height == config.height)) {
    return window;
  }
  return scale_bgra(window, config.width, config.height);
}

}  // namespace plinthora::screencapture
