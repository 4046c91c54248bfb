#include "mixer/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio/dsp.hpp"
#include "reference_resampler.hpp"

namespace plinthora::mixer {
namespace {

using testing::ReferenceResampler;

std::vector<float> random_signal(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Same bits, with every NaN counted equal to every other NaN.
bool same_bits(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want,
                      const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(same_bits(got[i], want[i])) << what << " #" << i << ": " << got[i] << " vs " << want[i];
  }
}

// Feeds `in` in consecutive blocks whose sizes cycle through `sizes`.
template <class R, class Convert>
std::vector<float> in_blocks(R& r, const std::vector<float>& in, const std::vector<std::size_t>& sizes,
                             Convert convert) {
  std::vector<float> out;
  std::size_t at = 0;
  for (std::size_t b = 0; at < in.size(); ++b) {
    const std::size_t n = std::min(sizes[b % sizes.size()], in.size() - at);
    convert(r,
            std::vector<float>(in.begin() + static_cast<std::ptrdiff_t>(at),
                               in.begin() + static_cast<std::ptrdiff_t>(at + n)),
            out);
    at += n;
  }
  return out;
}

void ours(Resampler& r, const std::vector<float>& block, std::vector<float>& out) { r.convert(block, out); }
void reference(ReferenceResampler& r, const std::vector<float>& block, std::vector<float>& out) {
  const auto got = r.convert(block);
  out.insert(out.end(), got.begin(), got.end());
}

TEST(Resampler, SetUpPerRate) {
  struct Case {
    std::uint32_t rate;
    bool filtered;
    double step;
  };
  const Case cases[] = {
      {0, false, 1.0 / 16000},        {1, false, 1.0 / 16000}, {8000, false, 0.5}, {16000, false, 1.0},
      {16001, true, 16001.0 / 16000}, {44100, true, 2.75625},  {48000, true, 3.0},
  };
  for (const auto& c : cases) {
    const Resampler r(c.rate);
    EXPECT_EQ(r.step, c.step) << c.rate;
    EXPECT_EQ(r.pos, 0.0) << c.rate;
    EXPECT_FALSE(r.last.has_value()) << c.rate;
    if (c.filtered) {
      EXPECT_EQ(r.taps, audio::lowpass_taps(31, 7200.0f / static_cast<float>(c.rate))) << c.rate;
      EXPECT_EQ(r.history, std::vector<float>(30, 0.0f)) << c.rate;
    } else {
      EXPECT_TRUE(r.taps.empty()) << c.rate;
      EXPECT_TRUE(r.history.empty()) << c.rate;
    }
  }
}

// The vectorised filter and the bookkeeping around it against the formula
// written out plainly, at the rates capture devices use and with block
// sizes that do and do not line up with the vector width.
TEST(Resampler, MatchesReferenceBitForBit) {
  const std::vector<std::vector<std::size_t>> patterns = {{1},   {7},    {31, 1, 64}, {160},           {441},
                                                          {480}, {1000}, {4096, 3},   {33, 0, 95, 257}};
  std::uint32_t seed = 1;
  for (std::uint32_t rate : {48000u, 44100u, 32000u, 22050u, 8000u}) {
    for (const auto& sizes : patterns) {
      const auto in = random_signal(12000, seed++);
      Resampler ours_r(rate);
      ReferenceResampler ref_r(rate);
      const auto got = in_blocks(ours_r, in, sizes, ours);
      const auto want = in_blocks(ref_r, in, sizes, reference);
      const std::string what = std::to_string(rate) + " Hz, first block " + std::to_string(sizes[0]);
      expect_same_bits(got, want, what);
      EXPECT_EQ(ours_r.pos, ref_r.pos) << what;
      EXPECT_EQ(ours_r.history, ref_r.history) << what;
      ASSERT_EQ(ours_r.last.has_value(), ref_r.last.has_value()) << what;
      EXPECT_TRUE(same_bits(*ours_r.last, *ref_r.last)) << what;
    }
  }
}

// NaN, infinities, signed zeros and values near overflow go through the
// same operations in the same order, so even they come out identical.
TEST(Resampler, MatchesReferenceOnSpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::uint32_t rate : {48000u, 44100u, 8000u}) {
    auto in = random_signal(3000, rate);
    for (std::size_t i = 0; i < in.size(); i += 97) in[i] = -0.0f;
    in[500] = nan;
    in[1200] = inf;
    in[1201] = -inf;
    in[2000] = 3e38f;
    in[2001] = 3e38f;
    for (std::size_t i = 2500; i < 2540; ++i) in[i] = 0.0f;
    Resampler ours_r(rate);
    ReferenceResampler ref_r(rate);
    const std::vector<std::size_t> sizes = {480};
    expect_same_bits(in_blocks(ours_r, in, sizes, ours), in_blocks(ref_r, in, sizes, reference),
                     std::to_string(rate) + " Hz");
  }
}

// Every path of the filter kernel that can run on this machine gives the
// same bits, so results do not depend on the processor the user has.
TEST(Resampler, FilterKernelPathsAgree) {
  const auto taps = audio::lowpass_taps(31, 7200.0f / 44100.0f);
  std::vector<float> rev(taps.rbegin(), taps.rend());
  for (std::size_t n : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 100u, 1000u}) {
    const auto buf = random_signal(n + 30, static_cast<std::uint32_t>(n) + 7);
    std::vector<float> plain(n), portable(n), best(n);
    for (std::size_t i = 0; i < n; ++i) {
      float acc = 0.0f;
      for (std::size_t k = 0; k < 31; ++k) acc += buf[i + k] * rev[k];
      plain[i] = acc;
    }
    detail::fir(buf.data(), n, rev.data(), 31, portable.data(), detail::FirPath::Portable);
    detail::fir(buf.data(), n, rev.data(), 31, best.data(), detail::FirPath::Best);
    expect_same_bits(portable, plain, "portable, n=" + std::to_string(n));
    expect_same_bits(best, plain, "best, n=" + std::to_string(n));
    if (detail::wide_fir_available()) {
      std::vector<float> wide(n);
      detail::fir(buf.data(), n, rev.data(), 31, wide.data(), detail::FirPath::Wide);
      expect_same_bits(wide, plain, "wide, n=" + std::to_string(n));
    }
  }
}

// Cutting a stream into blocks of any size gives the same output; only the
// floating-point drift of the read position may differ, which can move a
// sample by a rounding error or the last output across the end of input.
TEST(Resampler, BlockSizesDoNotChangeTheOutput) {
  std::mt19937 rng(99);
  for (std::uint32_t rate : {48000u, 44100u, 32000u, 22050u, 16000u, 11025u, 8000u, 96000u}) {
    const auto in = random_signal(20000, rate);
    Resampler whole(rate);
    std::vector<float> expected;
    whole.convert(in, expected);
    for (int trial = 0; trial < 5; ++trial) {
      std::uniform_int_distribution<std::size_t> size(0, trial == 0 ? 3 : 2000);
      std::vector<std::size_t> sizes(64);
      for (auto& s : sizes) s = size(rng);
      sizes[0] = std::max<std::size_t>(sizes[0], 1);
      Resampler pieces(rate);
      const auto got = in_blocks(pieces, in, sizes, ours);
      const std::size_t common = std::min(got.size(), expected.size());
      EXPECT_LE(std::max(got.size(), expected.size()) - common, 1u) << rate;
      for (std::size_t i = 0; i < common; ++i) {
        ASSERT_NEAR(got[i], expected[i], 1e-5f) << rate << " Hz, trial " << trial << " #" << i;
      }
    }
  }
}

TEST(Resampler, At48kOneBlockEqualsOneSampleAtATime) {
  const auto in = random_signal(1000, 5);
  Resampler whole(48000), single(48000);
  std::vector<float> a, b;
  whole.convert(in, a);
  for (float x : in) single.convert(std::vector<float>{x}, b);
  expect_same_bits(b, a, "1000 blocks of one");
  EXPECT_EQ(a.size(), 333u);
}

TEST(Resampler, At48kConstantInputSettlesToItsValue) {
  Resampler r(48000);
  std::vector<float> out;
  r.convert(std::vector<float>(3000, 0.5f), out);
  ASSERT_EQ(out.size(), 1000u);
  EXPECT_NEAR(out[0], 0.0f, 1e-6f);  // the history starts at zero
  // Output k is filtered input 3k; from input 30 on the history is all 0.5.
  for (std::size_t k = 10; k < out.size(); ++k) ASSERT_NEAR(out[k], 0.5f, 1e-6f) << k;
  EXPECT_LT(out[2], 0.5f - 1e-3f);
}

TEST(Resampler, At44100GivesOnAverage160OutputsPer441Inputs) {
  Resampler r(44100);
  std::vector<float> out;
  const auto in = random_signal(441, 3);
  for (int i = 0; i < 100; ++i) r.convert(in, out);
  EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 1.0);
}

TEST(Resampler, At8kInterpolatesMidpoints) {
  Resampler r(8000);
  std::vector<float> out;
  r.convert(std::vector<float>{0, 1, 2}, out);
  r.convert(std::vector<float>{4, 8}, out);
  EXPECT_EQ(out, (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 3, 4, 6}));
}

TEST(Resampler, Rate0And1UpsampleAsOneHertz) {
  for (std::uint32_t rate : {0u, 1u}) {
    Resampler r(rate);
    std::vector<float> out;
    r.convert(std::vector<float>{0, 1}, out);
    // 1/16000 is not exact in binary: the sum of steps may stop just short
    // of 1 and give one more output.
    ASSERT_NEAR(static_cast<double>(out.size()), 16000.0, 1.0) << rate;
    EXPECT_NEAR(out[8000], 0.5f, 1e-6f) << rate;
    EXPECT_EQ(out[0], 0.0f) << rate;
  }
}

TEST(Resampler, EmptyBlockChangesNothing) {
  Resampler r(44100);
  std::vector<float> out;
  r.convert(random_signal(100, 4), out);
  const Resampler before = r;
  out.clear();
  r.convert({}, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(r.pos, before.pos);
  EXPECT_EQ(r.last, before.last);
  EXPECT_EQ(r.history, before.history);
}

TEST(Resampler, At16kPassesSamplesThroughUntouched) {
  Resampler r(16000);
  std::vector<float> out;
  const std::vector<float> in = {0.1f, -0.2f, 3.0f, std::numeric_limits<float>::infinity()};
  r.convert(in, out);
  EXPECT_EQ(out, in);
  EXPECT_FALSE(r.last.has_value());
  EXPECT_EQ(r.pos, 0.0);
}

TEST(Resampler, FilterAloneDelaysByFifteenSamples) {
  Resampler r(48000);
  std::vector<float> impulse(40, 0.0f), y;
  impulse[0] = 1.0f;
  r.filter(impulse, y);
  ASSERT_EQ(y.size(), 40u);
  // The response to an impulse is the taps themselves, centred 15 later.
  for (std::size_t i = 0; i < 31; ++i) EXPECT_EQ(y[i], r.taps[i]) << i;
  EXPECT_EQ(r.history, std::vector<float>(impulse.end() - 30, impulse.end()));
}

}  // namespace
}  // namespace plinthora::mixer
