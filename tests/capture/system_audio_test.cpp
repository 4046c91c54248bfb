/*
 * Checks how system_audio::AudioOut turns captured sample buffers into samples in a shared mixer.
 * Each test builds a fresh mixer, hands buffers to did_output_sample_buffer and compares source
 * 0's queue, read with queued, against a down-mix computed here. The 16 kHz format makes the queue
 * show the down-mix directly. The format-change test instead compares against SourceFeed objects
 * fed the same samples in the same order.
 */
#include "capture/system_audio.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "fakes.hpp"

namespace plinthora::capture {
namespace {

using screencapture::AudioBuffer;
using screencapture::AudioFormat;
using screencapture::OutputType;
using screencapture::SampleBuffer;
using testing::float_bytes;
using testing::queued;

// Sawtooth of scale * (i % 97) / 97, which repeats every 97 samples. For example, i = 98 gives
// scale / 97. Neighbouring values differ, so pairing the wrong samples shows up.
std::vector<float> ramp(std::size_t n, float scale) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>(i % 97) / 97.0f;
  return v;
}

// Wraps a list of (channel count, bytes) buffers and an optional format into one SampleBuffer.
SampleBuffer audio(std::vector<AudioBuffer> list, std::optional<AudioFormat> format) {
  SampleBuffer b;
  b.audio_buffers = std::move(list);
  b.format = format;
  return b;
}

// 16 kHz buffers pass through the feed's resampler sample for sample, so the
// mixer's queue shows the down-mix itself.
constexpr AudioFormat k16kMono{16000, 1};

// With 480 and 470 samples, the result holds 470 means. Source 1's queue stays empty, so the
// planes are not spread over sources.
TEST(AudioOut, PlanarBuffersAreAveragedOverTheShortest) {
  auto mixer = mixer::make_shared_mixer();
  system_audio::AudioOut out(mixer);
  const auto a = ramp(480, 1.0f), b = ramp(470, -0.5f);
  out.did_output_sample_buffer(audio({{1, float_bytes(a)}, {1, float_bytes(b)}}, k16kMono),
                               OutputType::Audio);
  std::vector<float> expected(470);
  for (std::size_t i = 0; i < 470; ++i) expected[i] = (a[i] + b[i]) / 2.0f;
  EXPECT_EQ(queued(mixer, 0), expected);
  EXPECT_TRUE(queued(mixer, 1).empty());
}

TEST(AudioOut, InterleavedBufferIsDownMixedByItsOwnChannelCount) {
  auto mixer = mixer::make_shared_mixer();
  system_audio::AudioOut out(mixer);
  // 961 floats at 2 channels make 480 whole frames. The odd last sample is dropped.
  const auto x = ramp(961, 1.0f);
  // The format says 1 channel; the buffer's own count of 2 decides.
  out.did_output_sample_buffer(audio({{2, float_bytes(x)}}, k16kMono), OutputType::Audio);
  std::vector<float> expected(480);
  for (std::size_t i = 0; i < 480; ++i) expected[i] = (x[2 * i] + x[2 * i + 1]) / 2.0f;
  EXPECT_EQ(queued(mixer, 0), expected);
}

TEST(AudioOut, MonoBufferIsFedUnchangedAndTrailingBytesIgnored) {
  auto mixer = mixer::make_shared_mixer();
  system_audio::AudioOut out(mixer);
  const auto x = ramp(480, 0.75f);
  auto bytes = float_bytes(x);
  // 480 floats take 1920 bytes. The two extra bytes are less than one float and must not add a
  // sample.
  bytes.resize(1922);
  out.did_output_sample_buffer(audio({{1, bytes}}, k16kMono), OutputType::Audio);
  EXPECT_EQ(queued(mixer, 0), x);
}

// The first two buffers share one format and must continue in one resampler. The third must start
// a new one.
TEST(AudioOut, FormatChangeRebuildsTheResamplerOnlyWhenTheFormatChanges) {
  auto mixer = mixer::make_shared_mixer();
  system_audio::AudioOut out(mixer);
  const auto a = ramp(4410, 1.0f), b = ramp(4410, -1.0f), c = ramp(4800, 0.5f);
  const AudioFormat odd{44100.7, 1};
  out.did_output_sample_buffer(audio({{1, float_bytes(a)}}, odd), OutputType::Audio);
  out.did_output_sample_buffer(audio({{1, float_bytes(b)}}, odd), OutputType::Audio);
  out.did_output_sample_buffer(audio({{1, float_bytes(c)}}, AudioFormat{48000, 1}), OutputType::Audio);

  // The same samples through one continuous 44,100 Hz resampler, then a
  // fresh 48,000 Hz one.
  auto reference = mixer::make_shared_mixer();
  // Both reference feeds write to source 0 of one mixer, so their outputs queue in order, as
  // AudioOut's do.
  mixer::SourceFeed at44(reference, 0, 44100, 1);
  at44.feed_mono(a);
  at44.feed_mono(b);
  mixer::SourceFeed at48(reference, 0, 48000, 1);
  at48.feed_mono(c);
  EXPECT_EQ(queued(mixer, 0), queued(reference, 0));
}

// Covers a screen buffer, a missing list, an empty list and a planar list holding a null buffer.
// None of them may queue anything.
TEST(AudioOut, NonAudioOrUnreadableBuffersChangeNothing) {
  auto mixer = mixer::make_shared_mixer();
  system_audio::AudioOut out(mixer);
  const auto x = ramp(480, 1.0f);
  out.did_output_sample_buffer(audio({{1, float_bytes(x)}}, k16kMono), OutputType::Screen);
  SampleBuffer no_list;
  no_list.format = k16kMono;
  out.did_output_sample_buffer(no_list, OutputType::Audio);
  out.did_output_sample_buffer(audio({}, k16kMono), OutputType::Audio);
  // A null buffer in a planar list makes the shortest sequence empty.
  out.did_output_sample_buffer(audio({{1, float_bytes(x)}, {1, std::nullopt}}, k16kMono), OutputType::Audio);
  EXPECT_TRUE(queued(mixer, 0).empty());
}

}  // namespace
}  // namespace plinthora::capture
