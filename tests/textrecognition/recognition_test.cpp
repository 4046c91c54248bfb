#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/meeting_scene.hpp"
#include "textrecognition/binarise.hpp"
#include "textrecognition/textrecognition.hpp"

namespace plinthora::textrecognition {
namespace {

screencapture::PixelBuffer frame_of(const testing::Bgra& image) {
  return {image.width, image.height, image.stride, image.pixels};
}

class FontCaches : public ::testing::Environment {
 public:
  void TearDown() override { testing::release_font_caches(); }
};
const auto* const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

class Recognition : public ::testing::TestWithParam<bool> {};

// Every name of the tiles comes back as a confident line of its own, on
// light tiles and on dark ones.
TEST_P(Recognition, ReadsEveryTileName) {
  const bool dark = GetParam();
  // With the accents that a second, English model used to read wrongly
  // and surely: "Lefévre", "Elodie", "Muller".
  const std::vector<std::string> names = {"Anna Smith",      "Jean-Pierre Martin", "Élodie Dubois",
                                          "Thomas Müller",   "Jan van der Berg",   "Chloé Lefèvre",
                                          "Pieter de Vries", "Hannah Schmidt",     "Lucas Bernard"};
  const auto recogniser = system_recogniser();
  const auto lines = recogniser->recognise(frame_of(testing::render_meeting(2000, names, dark)));
  ASSERT_TRUE(lines.ok()) << lines.error();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string expected = i == 0 ? names[i] + " (Host)" : names[i];
    bool found = false;
    for (const Line& line : *lines) found = found || (line.text == expected && line.confidence >= 0.5f);
    EXPECT_TRUE(found) << expected;
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, Recognition, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// Tesseract's parallel loops would start a team of threads on the first
// frame; the recogniser keeps them on the calling thread.
std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(RecognitionThreads, ReadingAFrameStartsNoThreads) {
  // A limit in the environment would hide the recogniser's own.
  ASSERT_EQ(std::getenv("OMP_THREAD_LIMIT"), nullptr);
  const auto recogniser = system_recogniser();
  const testing::Bgra image =
      testing::render_meeting(1440, {"Anna Smith", "Sofia Garcia", "Liam Johnson", "Maria Rossi"}, false);
  const std::size_t before = threads_of_this_process();
  const auto lines = recogniser->recognise({image.width, image.height, image.stride, image.pixels});
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_FALSE(lines->empty());
  EXPECT_EQ(threads_of_this_process(), before);
}

// Each block takes the side that differs from its own background as ink:
// light strokes on a dark block, dark strokes on a light one. Row padding
// is skipped.
TEST(Binarise, InkIsWhatStandsOutFromItsBlock) {
  const std::uint32_t width = 2 * kBlock, height = kBlock, stride = 4 * width + 8;
  screencapture::PixelBuffer frame{width, height, stride, std::vector<std::uint8_t>(stride * height, 0)};
  const auto paint = [&](std::uint32_t x, std::uint32_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::uint8_t* p = &frame.pixels[y * stride + 4 * x];
    p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t level = x < kBlock ? 25 : 240;
      paint(x, y, level, level, level);
    }
  }
  paint(1, 1, 250, 250, 250);          // white on dark: ink
  paint(2, 1, 121, 121, 121);          // just light enough
  paint(3, 1, 119, 119, 119);          // not
  paint(kBlock + 1, 1, 0, 0, 0);       // black on light: ink
  paint(kBlock + 2, 1, 40, 200, 250);  // a bright colour on light: paper
  paint(kBlock + 3, 1, 255, 0, 0);     // a dark blue on light: ink
  const auto page = binarise(frame);
  ASSERT_EQ(page.size(), std::size_t{width} * height);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ink;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (page[y * width + x] == 0) ink.emplace_back(x, y);
    }
  }
  EXPECT_EQ(ink, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                     {1, 1}, {2, 1}, {kBlock + 1, 1}, {kBlock + 3, 1}}));
}

// Each pixel of the narrower image is the mean of the area it covers, in
// both directions; a level area keeps its level exactly.
TEST(Shrink, AveragesTheAreaEachPixelCovers) {
  Grey image{4, 4, {}};
  for (int y = 0; y < 4; ++y) {
    const std::uint8_t row[] = {0, 0, 255, 255};
    for (std::uint8_t v : row) image.pixels.push_back(y < 2 ? v : 200);
  }
  const Grey small = shrink(image, 3);
  ASSERT_EQ(small.width, 3u);
  ASSERT_EQ(small.height, 3u);
  const int expected[3][3] = {{0, 128, 255}, {100, 164, 228}, {200, 200, 200}};
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) {
      EXPECT_NEAR(small.pixels[y * 3 + x], expected[y][x], 1) << x << "," << y;
    }
  }

  const Grey same = shrink(image, 4);
  EXPECT_EQ(same.width, 4u);
  EXPECT_EQ(same.pixels, image.pixels);

  Grey wide{2880, 1800, std::vector<std::uint8_t>(2880u * 1800u, 77)};
  const Grey page = shrink(std::move(wide), 2160);
  EXPECT_EQ(page.height, 1350u);
  EXPECT_EQ(page.pixels, std::vector<std::uint8_t>(2160u * 1350u, 77));
}

// Paper is a set bit, the first pixel the high bit; each row starts a byte.
TEST(PackBits, PaperIsASetBitAndRowsStartOnAByte) {
  Grey page{10, 2, {}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 10; ++x) page.pixels.push_back(x == y || x == 9 ? 0 : 255);
  }
  EXPECT_EQ(pack_bits(page), (std::vector<std::uint8_t>{0x7F, 0x80, 0xBF, 0x80}));
}

TEST(RecognitionFailure, AFrameWithoutItsPixelsIsRefused) {
  const auto recogniser = system_recogniser();
  screencapture::PixelBuffer frame{100, 50, 400, {}};
  const auto lines = recogniser->recognise(frame);
  ASSERT_FALSE(lines.ok());
  EXPECT_EQ(lines.error(), "Vision: image handler");
}

TEST(RecognitionFailure, MissingModelsAreAVisionFailure) {
  ::setenv("TESSDATA_PREFIX", "/nonexistent-tessdata", 1);
  const auto recogniser = system_recogniser();
  ::unsetenv("TESSDATA_PREFIX");
  const auto image = testing::render_meeting(400, {"Anna Smith"}, false);
  const auto lines = recogniser->recognise(frame_of(image));
  ASSERT_FALSE(lines.ok());
  EXPECT_EQ(lines.error().rfind("Vision: ", 0), 0u) << lines.error();
}

}  // namespace
}  // namespace plinthora::textrecognition
