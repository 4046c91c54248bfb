/*
 * Tests SourceFeed, which takes blocks from one source, down-mixes interleaved channels, resamples
 * to 16 kHz and appends the result to one queue of a shared mixer. The queues are read back with
 * queued. The tests cover channel handling, empty input, an index outside the mixer, a poisoned
 * mixer, bit-exact agreement with the reference path, and a format change.
 */
#include "mixer/source_feed.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "audio/dsp.hpp"
#include "reference_resampler.hpp"
#include "test_support.hpp"

namespace plinthora::mixer {
namespace {

using testing::queued;

TEST(SourceFeed, MonoAt16kReachesTheMixerSampleForSample) {
  auto mixer = make_shared_mixer();
  // Index 1 sends everything to the second queue and leaves queue 0 empty.
  SourceFeed feed(mixer, 1, 16000, 1);
  const std::vector<float> a = {0.5f, -0.25f, 2.0f}, b = {0.125f};
  feed.feed_mono(a);
  // With one channel, interleaved input is taken as is, the same as mono.
  feed.feed_interleaved(b);
  const auto q = queued(mixer);
  EXPECT_TRUE(q[0].empty());
  EXPECT_EQ(q[1], (std::vector<float>{0.5f, -0.25f, 2.0f, 0.125f}));
}

TEST(SourceFeed, StereoDropsTheIncompleteFrame) {
  auto mixer = make_shared_mixer();
  SourceFeed feed(mixer, 0, 16000, 2);
  // Channel pairs are averaged: (1+3)/2 = 2 and (5+7)/2 = 6, while the lone 9 is dropped; the next
  // block gives (2+4)/2 = 3.
  feed.feed_interleaved(std::vector<float>{1, 3, 5, 7, 9});
  feed.feed_interleaved(std::vector<float>{2, 4});  // the 9 is not carried over
  EXPECT_EQ(queued(mixer)[0], (std::vector<float>{2, 6, 3}));
}

TEST(SourceFeed, ZeroChannelsCountAsOne) {
  auto mixer = make_shared_mixer();
  // A channel count of 0 becomes 1, both here and in reset_format.
  SourceFeed feed(mixer, 0, 16000, 0);
  EXPECT_EQ(feed.channels(), 1u);
  feed.feed_interleaved(std::vector<float>{1, 2, 3});
  EXPECT_EQ(queued(mixer)[0], (std::vector<float>{1, 2, 3}));
  feed.reset_format(16000, 0);
  EXPECT_EQ(feed.channels(), 1u);
}

TEST(SourceFeed, EmptyBlockAppendsNothing) {
  auto mixer = make_shared_mixer();
  SourceFeed feed(mixer, 0, 44100, 2);
  // Empty blocks leave the resampler's position and last sample untouched.
  feed.feed_interleaved({});
  feed.feed_mono({});
  EXPECT_TRUE(queued(mixer)[0].empty());
  EXPECT_FALSE(feed.resampler().last.has_value());
  EXPECT_EQ(feed.resampler().pos, 0.0);
}

TEST(SourceFeed, IndexOutOfRangeDropsSamples) {
  auto mixer = make_shared_mixer();
  // Index 2 is past the two default queues, so the samples are discarded and no queue is added.
  SourceFeed feed(mixer, 2, 16000, 1);
  feed.feed_mono(std::vector<float>{1, 2, 3});
  const auto q = queued(mixer);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_TRUE(q[0].empty());
  EXPECT_TRUE(q[1].empty());
}

TEST(SourceFeed, PoisonedMixerDropsSamplesWithoutFailing) {
  auto mixer = make_shared_mixer();
  SourceFeed feed(mixer, 0, 48000, 2);
  feed.feed_interleaved(std::vector<float>(960, 0.25f));
  // An exception thrown inside lock poisons the mixer. Later feeds must then drop their samples
  // quietly, and the mixer stays poisoned.
  EXPECT_THROW((void)mixer->lock([](Mixer&) { throw std::runtime_error("pump died"); }), std::runtime_error);
  ASSERT_TRUE(mixer->poisoned());
  EXPECT_NO_THROW(feed.feed_interleaved(std::vector<float>(960, 0.25f)));
  EXPECT_NO_THROW(feed.feed_mono(std::vector<float>(480, 0.25f)));
  EXPECT_TRUE(mixer->poisoned());
}

// The whole path of a 48 kHz stereo source: down-mix, then the conversion.
TEST(SourceFeed, InterleavedFeedEqualsDownmixThenReference) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> stereo(2 * 4800);
  for (float& x : stereo) x = d(rng);
  auto mixer = make_shared_mixer();
  SourceFeed feed(mixer, 0, 48000, 2);
  testing::ReferenceResampler ref(48000);
  std::vector<float> want;
  // Each block is 960 interleaved values, which is 480 stereo frames, and ten blocks cover the
  // signal. The reference gets the same block boundaries, so its output must match exactly.
  for (std::size_t at = 0; at < stereo.size(); at += 960) {
    const std::vector<float> block(stereo.begin() + static_cast<std::ptrdiff_t>(at),
                                   stereo.begin() + static_cast<std::ptrdiff_t>(at + 960));
    feed.feed_interleaved(block);
    const auto got = ref.convert(audio::downmix(block, 2));
    want.insert(want.end(), got.begin(), got.end());
  }
  EXPECT_EQ(queued(mixer)[0], want);
}

TEST(SourceFeed, FormatChangeStartsAFreshResampler) {
  auto mixer = make_shared_mixer();
  SourceFeed feed(mixer, 0, 48000, 2);
  feed.feed_interleaved(std::vector<float>(2000, 0.5f));
  // The new format starts a new resampler: step 8000/16000 = 0.5, no filter because the rate is
  // not above 16,000, and no carried position or sample.
  feed.reset_format(8000, 1);
  EXPECT_EQ(feed.channels(), 1u);
  EXPECT_EQ(feed.resampler().step, 0.5);
  EXPECT_EQ(feed.resampler().pos, 0.0);
  EXPECT_FALSE(feed.resampler().last.has_value());
  EXPECT_TRUE(feed.resampler().taps.empty());
}

}  // namespace
}  // namespace plinthora::mixer
