/*
 * Tests the FIR low-pass tap generator and the frame-averaging downmix. lowpass_taps takes a tap
 * count and a cutoff given as a fraction of the input rate. The taps are checked for shape and
 * then for frequency response, using a local evaluator. downmix is checked against a table of
 * inputs: partial frames, overflow, NaN and a channel count of zero.
 */
#include "audio/dsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace plinthora::audio {
namespace {

// Magnitude of the filter's response at `hz` for input rate `rate`.
double response(const std::vector<float>& taps, double hz, double rate) {
  // Sums taps[n]·e^{-iwn} with w = 2π·hz/rate and returns its magnitude, so at hz = 0 the result
  // is just the sum of the taps.
  double re = 0, im = 0;
  for (std::size_t n = 0; n < taps.size(); ++n) {
    const double w = 2 * std::numbers::pi * hz / rate * static_cast<double>(n);
    re += taps[n] * std::cos(w);
    im -= taps[n] * std::sin(w);
  }
  return std::hypot(re, im);
}

TEST(LowpassTaps, UnitSumZeroEndsAndSymmetry) {
  // The cutoff is passed as a fraction of the rate: 7200 / 48000 = 0.15.
  const auto taps = lowpass_taps(31, 7200.0f / 48000.0f);
  ASSERT_EQ(taps.size(), 31u);
  float sum = 0;
  for (float t : taps) sum += t;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  EXPECT_NEAR(taps.front(), 0.0f, 1e-7f);
  EXPECT_NEAR(taps.back(), 0.0f, 1e-7f);
  // Pairs tap n with tap 30 - n for n = 0..14; the centre tap 15 has no partner.
  for (std::size_t n = 0; n < 15; ++n) EXPECT_NEAR(taps[n], taps[30 - n], 1e-6f) << n;
  // The centre tap is the largest: a low-pass, not a band-pass.
  for (std::size_t n = 0; n < 31; ++n) EXPECT_LE(taps[n], taps[15]) << n;
}

// The pass band must end near 7,200 Hz whatever the input rate, and what
// would alias into the 16 kHz output must be strongly cut.
TEST(LowpassTaps, FrequencyResponseAtTheRatesWeMeet) {
  for (double rate : {22050.0, 32000.0, 44100.0, 48000.0, 96000.0}) {
    // The normalised cutoff changes with the rate, e.g. 7200 / 22050 ≈ 0.327 but 7200 / 96000 =
    // 0.075.
    const auto taps = lowpass_taps(31, static_cast<float>(7200.0 / rate));
    EXPECT_NEAR(response(taps, 0, rate), 1.0, 1e-5) << rate;
    EXPECT_GT(response(taps, 1000, rate), 0.95) << rate;
    // At the cutoff itself the magnitude is expected to be about half, within 0.05.
    EXPECT_NEAR(response(taps, 7200, rate), 0.5, 0.05) << rate;
    // At 22050 Hz, 12 kHz lies above the input Nyquist of 11025 Hz, so the stop-band check only
    // runs where 12 kHz is a real input frequency.
    if (rate >= 32000) {
      EXPECT_LT(response(taps, 12000, rate), 0.02) << rate;
    }
  }
}

TEST(Downmix, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> in;
    std::size_t channels;
    std::vector<float> out;
  };
  // Traces: stereo {1,3,5,7,9} gives (1+3)/2 = 2 and (5+7)/2 = 6, and 9 is dropped. Three channels
  // give (1+2+3)/3 = 2 and 9/3 = 3, and the trailing 1 is dropped. 3e38 + 3e38 overflows float to
  // infinity before halving.
  const std::vector<Case> cases = {
      {"stereo, trailing sample dropped", {1, 3, 5, 7, 9}, 2, {2, 6}},
      {"mono passes through", {0.25f, -1, 4}, 1, {0.25f, -1, 4}},
      {"three channels divide by three", {1, 2, 3, 3, 3, 3, 1}, 3, {2, 3}},
      {"shorter than one frame", {1}, 2, {}},
      {"empty", {}, 2, {}},
      {"sum is taken before dividing", {3e38f, 3e38f}, 2, {std::numeric_limits<float>::infinity()}},
      {"NaN spreads to its frame only", {nan, 1, 2, 4}, 2, {nan, 3}},
  };
  for (const auto& c : cases) {
    const auto got = downmix(c.in, c.channels);
    ASSERT_EQ(got.size(), c.out.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // NaN never compares equal, so expected NaNs are matched with isnan instead of EXPECT_EQ.
      if (std::isnan(c.out[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << c.name << " #" << i;
      } else {
        EXPECT_EQ(got[i], c.out[i]) << c.name << " #" << i;
      }
    }
  }
}

TEST(Downmix, RefusesZeroChannels) {
  // The (void) cast discards the result, so only the throw is under test.
  EXPECT_THROW((void)downmix(std::vector<float>{1, 2}, 0), std::invalid_argument);
}

}  // namespace
}  // namespace plinthora::audio
