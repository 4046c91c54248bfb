#include <gtest/gtest.h>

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
  // Accented letters are left to the benchmark: the models confuse some
  // of them (è and é) at tile-label sizes.
  const std::vector<std::string> names = {"Anna Smith",      "Jean-Pierre Martin", "Sofia Garcia",
                                          "Liam Johnson",    "Jan van der Berg",   "Maria Rossi",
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

// Light strokes become ink whatever their hue; row padding is skipped.
TEST(Binarise, LightPixelsBecomeInk) {
  const screencapture::PixelBuffer frame{
      3, 2, 16, {255, 255, 255, 255, 0,   0,   0,   255, 40, 200, 250, 255, 9, 9, 9, 9,
                 151, 151, 151, 255, 150, 150, 150, 255, 0,  0,   255, 255, 9, 9, 9, 9}};
  EXPECT_EQ(binarise(frame), (std::vector<std::uint8_t>{0, 255, 0, 0, 255, 255}));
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
