/*
 * Tests to_pcm16, which converts float samples to 16-bit ones, and Chunker, which buffers
 * converted samples and cuts chunks of a fixed count. Each chunk carries a millisecond offset and
 * a share of the label characters. The expected offsets imply 16 samples per millisecond: 96000
 * samples make 6000 ms. The label counts imply one label per 1600 samples.
 */
#include "mixer/chunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace plinthora::mixer {
namespace {

TEST(Chunker, SampleConversion) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int16_t out;
  };
  // Scaling is by 32767 with rounding half away from zero. Out-of-range and infinite values clamp
  // to ±32767, and NaN becomes 0.
  const Case cases[] = {
      {0.5f, 16384},
      {-0.5f, -16384},  // 16383.5: halves away from zero
      {1.0f, 32767},
      {2.0f, 32767},
      {inf, 32767},
      {-1.0f, -32767},
      {-2.0f, -32767},
      {-inf, -32767},  // -32768 never occurs
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {0.0f, 0},
      {-0.0f, 0},
      {1.4f / 32767.0f, 1},
      {1.6f / 32767.0f, 2},
      {-1.6f / 32767.0f, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
}

// The conversion written plainly, for comparison near every rounding edge.
std::int16_t reference_pcm16(float x) {
  // NaN is handled first, because std::clamp compares nothing true with NaN and would pass it
  // through.
  if (std::isnan(x)) return 0;
  x = std::clamp(x, -1.0f, 1.0f);
  const float r = std::round(x * 32767.0f);
  // After the first clamp r already lies within ±32767, so the second clamp only keeps the cast
  // well defined.
  return static_cast<std::int16_t>(std::clamp(r, -32768.0f, 32767.0f));
}

TEST(Chunker, SampleConversionMatchesPlainRoundingAtEveryHalfStep) {
  for (int k = -32768; k <= 32767; ++k) {
    // mid is the point where rounding turns from k to k+1. With k running from −32768 to 32767,
    // the midpoints also reach just beyond −1 and 1, so the clamp edges are tested too.
    const float mid = (static_cast<float>(k) + 0.5f) / 32767.0f;
    float x = mid;
    for (int i = 0; i < 3; ++i) x = std::nextafter(x, -2.0f);
    // Starting three floats below mid, the loop checks 7 neighbouring floats: mid−3 up to mid+3.
    for (int i = 0; i < 7; ++i, x = std::nextafter(x, 2.0f)) {
      ASSERT_EQ(to_pcm16(x), reference_pcm16(x)) << x;
    }
  }
}

TEST(Chunker, CutsAtExactlyChunkSamples) {
  Chunker c(96000, 0);
  // One sample short of a chunk, so nothing is cut yet.
  EXPECT_TRUE(c.push(std::vector<float>(95999, 0.1f)).empty());
  const auto chunks = c.push(std::vector<float>{0.1f});
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].samples.size(), 96000u);
  EXPECT_EQ(chunks[0].offset_ms, 0u);
  EXPECT_TRUE(c.samples.empty());
  EXPECT_EQ(c.total, 96000u);
}

TEST(Chunker, LargePushGivesSeveralChunksAndKeepsTheRest) {
  Chunker c(96000, 1000);
  c.labels = std::string(125, 's');
  std::vector<float> in(200000);
  // Values differ within each run of 100, so a sample that moved to the wrong place would show.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 100) / 200.0f;
  const auto chunks = c.push(in);
  ASSERT_EQ(chunks.size(), 2u);
  // 200000 samples give two chunks of 96000 each, with 8000 left over. The 125 labels give 60 +
  // 60, with 5 left.
  EXPECT_EQ(c.samples.size(), 8000u);
  EXPECT_EQ(chunks[0].labels.size(), 60u);
  EXPECT_EQ(chunks[1].labels.size(), 60u);
  EXPECT_EQ(c.labels.size(), 5u);
  EXPECT_EQ(chunks[0].offset_ms, 1000u);
  // The offset is 1000 plus 96000 samples at 16 per ms, which is 6000.
  EXPECT_EQ(chunks[1].offset_ms, 7000u);
  // Samples keep their order across the cut.
  EXPECT_EQ(chunks[1].samples[0], to_pcm16(in[96000]));
  EXPECT_EQ(c.samples[0], to_pcm16(in[192000]));
  const auto third = c.push(std::vector<float>(88000, 0.0f));
  ASSERT_EQ(third.size(), 1u);
  // 8000 buffered plus 88000 new samples make a third chunk at 1000 + 192000 / 16 = 13000.
  EXPECT_EQ(third[0].offset_ms, 13000u);
  EXPECT_EQ(third[0].labels, "sssss");  // fewer than 60 were available
}

TEST(Chunker, TakeGivesOneLabelPerStartedFrame) {
  struct Case {
    std::size_t samples;
    std::string labels;
    std::string taken;
    std::string left;
  };
  const Case cases[] = {
      {1601, "smb", "sm", "b"},
      {1601, "s", "s", ""},
      {1600, "smb", "s", "mb"},
      {0, "smb", "", "smb"},
  };
  for (const auto& k : cases) {
    Chunker c(96000, 0);
    c.labels = k.labels;
    (void)c.push(std::vector<float>(k.samples, 0.0f));
    // take cuts whatever is buffered into a chunk, whatever its size, and leaves the buffer empty.
    const Chunk chunk = c.take();
    EXPECT_EQ(chunk.samples.size(), k.samples) << k.samples << " " << k.labels;
    EXPECT_EQ(chunk.labels, k.taken) << k.samples << " " << k.labels;
    EXPECT_EQ(c.labels, k.left) << k.samples << " " << k.labels;
    EXPECT_TRUE(c.samples.empty());
    EXPECT_EQ(c.total, k.samples);
  }
}

TEST(Chunker, OffsetsCountMillisecondsOfEarlierChunks) {
  // Three chunks go by; 3000 samples are 187.5 ms, which rounds down to 187 on top of the starting
  // 5.
  Chunker c(1000, 5);  // 62.5 ms chunks: the offset rounds down
  (void)c.push(std::vector<float>(3000, 0.0f));
  EXPECT_EQ(c.take().offset_ms, 5u + 187u);
}

}  // namespace
}  // namespace plinthora::mixer
