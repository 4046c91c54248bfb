#include "config/icon.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace plinthora::config {
namespace {

struct Pixel {
  int r, g, b, a;
};

class IconShape : public ::testing::Test {
 protected:
  Icon icon = default_window_icon();
  Pixel at(int column, int row) const {
    const auto* p = &icon.rgba[static_cast<std::size_t>((row * 32 + column) * 4)];
    return {p[0], p[1], p[2], p[3]};
  }
  bool white(int c, int r) const {
    Pixel p = at(c, r);
    return p.r == 255 && p.g == 255 && p.b == 255;
  }
  bool red(int c, int r) const {
    Pixel p = at(c, r);
    return p.r == kRed[0] && p.g == kRed[1] && p.b == kRed[2];
  }
  bool tint(int c, int r) const { return !white(c, r) && !red(c, r); }
};

TEST_F(IconShape, IsAnOpaqueSquareOfRedOnWhite) {
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (int r = 0; r < 32; ++r) {
    for (int c = 0; c < 32; ++c) {
      SCOPED_TRACE(::testing::Message() << c << "," << r);
      Pixel p = at(c, r);
      EXPECT_EQ(p.a, 255);
      // Every pixel lies between white and the red: one mixing weight
      // explains all three channels.
      const double t = (255.0 - p.g) / (255 - kRed[1]);
      EXPECT_GE(t, 0.0);
      EXPECT_LE(t, 1.0);
      EXPECT_LE(std::abs(p.r - (255 - t * (255 - kRed[0]))), 1.0);
      EXPECT_LE(std::abs(p.b - (255 - t * (255 - kRed[2]))), 1.0);
      // Mirror image across the line through the right angle that halves it.
      Pixel m = at(31 - r, 31 - c);
      EXPECT_EQ(p.g, m.g);
    }
  }
}

TEST_F(IconShape, HasTheTriangleWithTheRightAngleTopRight) {
  // Outside the square and below the long side: white.
  for (auto [c, r] : {std::pair{0, 0}, {31, 31}, {5, 5}, {27, 5}, {26, 26}, {8, 20}, {10, 12}, {0, 31}}) {
    EXPECT_TRUE(white(c, r)) << c << "," << r;
  }
  // Inside, away from the sides: the red itself.
  for (auto [c, r] : {std::pair{20, 8}, {25, 6}, {25, 20}, {10, 6}, {16, 12}}) {
    EXPECT_TRUE(red(c, r)) << c << "," << r;
  }
  // Along the top, the right side and the long side: lighter tints.
  for (int i = 8; i <= 24; ++i) {
    EXPECT_TRUE(tint(i, 5)) << "top " << i;
    EXPECT_TRUE(tint(26, i)) << "right " << i;
    EXPECT_TRUE(tint(i, i - 1)) << "long side " << i;
  }
  // Each corner pixel is only partly covered.
  EXPECT_TRUE(tint(6, 5));
  EXPECT_TRUE(tint(26, 5));
  EXPECT_TRUE(tint(26, 25));
}

}  // namespace
}  // namespace plinthora::config
