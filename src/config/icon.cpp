/*
 * Draws the default window icon by supersampling. Each pixel of a 32 × 32 RGBA buffer is tested at
 * 16 × 16 points against a right triangle. The share of points inside blends white toward kRed,
 * and alpha stays 255.
 */
#include "config/icon.hpp"

#include <cmath>

namespace plinthora::config {

Icon default_window_icon() {
  constexpr int kSize = 32;
  constexpr int kSamples = 16;  // per axis and pixel, to measure edge coverage
  // The corners are the centres of pixels (6, 5) and (26, 25): a pixel's centre lies at its index
  // plus 0.5.
  constexpr double kLeft = 6.5, kTop = 5.5, kRight = 26.5, kBottom = 25.5;
  Icon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
  for (int row = 0; row < kSize; ++row) {
    for (int column = 0; column < kSize; ++column) {
      int inside = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        // Each sample sits at the middle of its sub-cell. For sy = 0 that is row + 0.03125.
        const double y = row + (sy + 0.5) / kSamples;
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = column + (sx + 0.5) / kSamples;
          // The last test keeps points on or right of the diagonal from (6.5, 5.5) to (26.5,
          // 25.5). At y = 15.5 this means x ≥ 16.5.
          if (y >= kTop && y <= kBottom && x <= kRight && x - kLeft >= y - kTop) ++inside;
        }
      }
      const double cover = static_cast<double>(inside) / (kSamples * kSamples);
      std::uint8_t* px = &icon.rgba[static_cast<std::size_t>((row * kSize + column) * 4)];
      for (int ch = 0; ch < 3; ++ch)
        px[ch] = static_cast<std::uint8_t>(std::lround(255 * (1 - cover) + kRed[ch] * cover));
      px[3] = 255;
    }
  }
  return icon;
}

}  // namespace plinthora::config
