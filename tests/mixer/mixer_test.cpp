/*
 * Tests the Mixer, which keeps one sample queue and one energy sum per source, mixes them up to an
 * absolute sample count, and writes one label character per closed frame. Most tests fill the
 * queues directly, call pull_until with a running target or close_frame by hand, and then read the
 * public fields. They also cover the 16,000-sample backlog cap, clamping of the mixed output,
 * independence from how pulls are cut, the stop path through pull_rest and take_labels, and the
 * locked shared wrapper.
 */
#include "mixer/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace plinthora::mixer {
namespace {

// Each sample differs from its neighbours, so after trimming the value at the front shows which
// index survived; with the default step, index 4000 is 0.04.
std::vector<float> ramp(std::size_t n, float from = 0.0f, float by = 1e-5f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + by * static_cast<float>(i);
  return v;
}

TEST(Mixer, StartsEmpty) {
  Mixer m;
  // The label cases below put the system value at index 0 and the microphone at index 1.
  EXPECT_EQ(m.queues.size(), 2u);
  EXPECT_EQ(m.energy, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(m.pulled, 0u);
  // A source holding more than this many samples beyond pulled is cut down to its newest 16,000,
  // as the trimming tests below show.
  EXPECT_EQ(m.max_backlog, 16000u);
  EXPECT_EQ(m.frame_count, 0u);
  EXPECT_TRUE(m.labels.empty());
}

// Labels from source RMS values: a frame of one sample whose energy is the
// RMS squared gives exactly that RMS back.
TEST(Mixer, LabelsFromRms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double system, mic;
    char label;
  };
  // The table expects 's', 'm', 'b' or '-', with activity starting at an RMS of 0.01. A quieter
  // source also counts only when it is above half the louder one: 0.11 against 0.2 gives 'b', but
  // 0.1 against 0.2 gives 's'.
  const Case cases[] = {
      {"system only", 0.2, 0.05, 's'},
      {"both", 0.2, 0.11, 'b'},
      {"microphone only", 0.05, 0.2, 'm'},
      {"silence", 0.009, 0.005, '-'},
      {"loudest exactly at the threshold", 0.01, 0.0, 's'},
      {"twice the quieter equals the louder", 0.2, 0.1, 's'},
      {"equal", 0.3, 0.3, 'b'},
      {"NaN source is never active nor loudest", nan, 0.2, 'm'},
      {"NaN and silence", nan, 0.001, '-'},
  };
  for (const auto& c : cases) {
    Mixer m;
    m.energy = {c.system * c.system, c.mic * c.mic};
    m.frame_count = 1;
    m.close_frame();
    EXPECT_EQ(m.labels, std::string(1, c.label)) << c.name;
    // close_frame must clear the energies and the count so the next frame starts from zero.
    EXPECT_EQ(m.energy, (std::vector<double>{0.0, 0.0})) << c.name;
    EXPECT_EQ(m.frame_count, 0u) << c.name;
  }
}

TEST(Mixer, ClassifyFrameListsActiveSourcesAscending) {
  // The result lists the indices of active sources in ascending order: 0.15 passes against 0.2
  // while 0.05 does not, and an empty input gives an empty list.
  EXPECT_EQ(classify_frame(std::vector<double>{0.2, 0.11}, 0.2), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(classify_frame(std::vector<double>{0.05, 0.2, 0.15}, 0.2), (std::vector<std::size_t>{1, 2}));
  EXPECT_TRUE(classify_frame(std::vector<double>{}, 0.0).empty());
}

TEST(Mixer, NoSourcesIsSilence) {
  Mixer m;
  // With no sources at all, a closed frame is still labelled as silence.
  m.queues.clear();
  m.energy.clear();
  m.frame_count = 1600;
  m.close_frame();
  EXPECT_EQ(m.labels, "-");
}

TEST(Mixer, ShortFrameDividesByItsOwnLength) {
  Mixer m;
  m.queues[0].append(std::vector<float>(400, 0.015f));
  // A frame is 1,600 samples (16,000 samples give ten labels below), so 400 samples leave it open
  // and unlabelled.
  EXPECT_EQ(m.pull_until(400).size(), 400u);
  EXPECT_TRUE(m.labels.empty());
  EXPECT_EQ(m.frame_count, 400u);
  m.close_frame();  // RMS 0.015 over 400 samples; over 1,600 it would be silence
  EXPECT_EQ(m.labels, "s");
  m.close_frame();  // an empty frame divides by 1
  EXPECT_EQ(m.labels, "s-");
}

TEST(Mixer, PullToPulledOnlyTrims) {
  Mixer m;
  m.queues[0].append(ramp(20000));
  // Pulling to the current position mixes nothing but still trims: 20,000 queued minus the 16,000
  // cap drops the oldest 4,000, so the front becomes ramp[4000].
  EXPECT_TRUE(m.pull_until(0).empty());
  EXPECT_TRUE(m.labels.empty());
  EXPECT_EQ(m.frame_count, 0u);
  ASSERT_EQ(m.queues[0].size(), 16000u);
  EXPECT_EQ(m.queues[0][0], ramp(20000)[4000]);
}

TEST(Mixer, SourceFarAheadLosesTheOldestOfItsLead) {
  Mixer m;
  const auto src = ramp(21600);
  m.queues[0].append(src);
  // The 1,600 samples are mixed before the trim, so they run unbroken up to src[1599]. The 20,000
  // that remain are then cut to 16,000, which drops src[1600] to src[5599].
  const auto first = m.pull_until(1600);
  ASSERT_EQ(first.size(), 1600u);
  EXPECT_EQ(first[1599], src[1599]);
  ASSERT_EQ(m.queues[0].size(), 16000u);
  const auto next = m.pull_until(1601);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], src[5600]);
}

TEST(Mixer, LateSourceIsMixedWhereItArrivesNotShiftedBack) {
  Mixer m;
  m.queues[0].append(std::vector<float>(3200, 0.125f));
  m.queues[1].append(std::vector<float>(800, 0.25f));
  const auto a = m.pull_until(1600);
  // 0.125 + 0.25 = 0.375 while both sources have samples; after source 1 runs out at 800, only
  // 0.125 is left.
  EXPECT_EQ(a[0], 0.375f);
  EXPECT_EQ(a[799], 0.375f);
  EXPECT_EQ(a[800], 0.125f);
  EXPECT_EQ(a[1599], 0.125f);
  m.queues[1].append(std::vector<float>(100, 0.5f));
  const auto b = m.pull_until(3200);
  // The 100 late samples are mixed at the next sample to be pulled (1,600), not at 800 where
  // source 1 ran dry: 0.125 + 0.5 = 0.625.
  EXPECT_EQ(b[0], 0.625f);
  EXPECT_EQ(b[99], 0.625f);
  EXPECT_EQ(b[100], 0.125f);
}

TEST(Mixer, MixIsClampedLabelsAreNot) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Mixer m;
  m.queues[0].append(std::vector<float>{0.7f, -0.7f, nan, 0.5f});
  m.queues[1].append(std::vector<float>{0.7f, -0.7f, 0.1f, 0.25f});
  const auto mix = m.pull_until(4);
  // 0.7 + 0.7 = 1.4 is clamped to 1.0; the NaN passes through the clamp unchanged.
  EXPECT_EQ(mix[0], 1.0f);
  EXPECT_EQ(mix[1], -1.0f);
  EXPECT_TRUE(std::isnan(mix[2]));
  EXPECT_EQ(mix[3], 0.75f);

  Mixer loud;
  loud.queues[0].append(std::vector<float>(1600, 3.0f));
  loud.queues[1].append(std::vector<float>(1600, 1.2f));
  (void)loud.pull_until(1600);
  EXPECT_EQ(loud.labels, "s");  // 1.2 is under half of 3.0 before clamping
}

// Where the pump happens to cut its pulls must not change the mix or the
// labels: frames are counted from the first sample of the recording.
TEST(Mixer, PullSizesDoNotChangeMixOrLabels) {
  // The system tone switches on and off every 2,400 samples, and the microphone alternates
  // 3,700-sample runs of tone with 0.001, which is below the 0.01 threshold. The result is a mix
  // of 's', 'm' and 'b' frames.
  std::vector<float> sys(16000), mic(16000);
  for (std::size_t i = 0; i < sys.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    sys[i] = static_cast<float>((i / 2400) % 2 ? 0.3 * std::sin(2 * M_PI * 440 * t) : 0.0);
    mic[i] = static_cast<float>((i / 3700) % 2 ? 0.2 * std::sin(2 * M_PI * 170 * t) : 0.001);
  }
  Mixer whole;
  whole.queues[0].append(sys);
  whole.queues[1].append(mic);
  const auto expected = whole.pull_until(16000);
  ASSERT_EQ(whole.labels.size(), 10u);
  EXPECT_NE(whole.labels.find('s'), std::string::npos);
  EXPECT_NE(whole.labels.find('m'), std::string::npos);
  EXPECT_NE(whole.labels.find('b'), std::string::npos);

  Mixer pieces;
  pieces.queues[0].append(sys);
  pieces.queues[1].append(mic);
  std::vector<float> got;
  std::uint64_t until = 0;
  // The steps add up to 10,600 and land off frame boundaries, including one pull of a single
  // sample and one of three; the last pull reaches 16,000.
  for (std::uint64_t step : {1u, 999u, 1600u, 3u, 4000u, 1597u, 2400u}) {
    until += step;
    const auto part = pieces.pull_until(until);
    got.insert(got.end(), part.begin(), part.end());
  }
  const auto rest = pieces.pull_until(16000);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(pieces.labels, whole.labels);
  EXPECT_EQ(pieces.pulled, 16000u);
}

// At a stop everything delivered is mixed, the shorter source padded with
// silence, and the last, short frame still gets its label.
TEST(Mixer, RestMixesTheLongestSourceAndClosesTheLastFrame) {
  Mixer m;
  m.queues[0].append(std::vector<float>(2500, 0.2f));
  m.queues[1].append(std::vector<float>(1000, 0.2f));
  const std::vector<float> rest = m.pull_rest();
  ASSERT_EQ(rest.size(), 2500u);
  // Frame 0 holds samples 0 to 1599. There the microphone RMS is 0.2·√(1000/1600) ≈ 0.158, above
  // half of 0.2, so the frame is 'b'. Frame 1 holds 900 system-only samples and gets 's'.
  EXPECT_FLOAT_EQ(rest[999], 0.4f);
  EXPECT_FLOAT_EQ(rest[1000], 0.2f);
  EXPECT_EQ(m.take_labels(), "bs");
  EXPECT_TRUE(m.labels.empty());
  EXPECT_EQ(m.frame_count, 0u);
  // Once drained, a second stop mixes nothing and adds no label for the empty frame.
  EXPECT_TRUE(m.pull_rest().empty());
  EXPECT_EQ(m.take_labels(), "");
}

TEST(Mixer, SharedMixerStartsUnpoisoned) {
  auto shared = make_shared_mixer();
  EXPECT_FALSE(shared->poisoned());
  // lock runs the function under the mixer's lock and returns a result whose ok() must be checked
  // before reading the value.
  auto pulled = shared->lock([](Mixer& m) { return m.pulled; });
  ASSERT_TRUE(pulled.ok());
  EXPECT_EQ(*pulled, 0u);
}

}  // namespace
}  // namespace plinthora::mixer
