/*
 * Tests the microphone capture step against the fake audio host. It covers conversion of each
 * integer and float sample type to float, start-up with each accepted default format, and
 * averaging stereo before resampling. It also covers the single message returned for each start
 * failure and error reporting while recording goes on. Samples are injected through the fake
 * device's stored data callback and read back from mixer source 1, and source 0 must stay empty.
 * Each case builds a fresh host and mixer, so no log or queue carries over between cases.
 */
#include "capture/mic_input.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fakes.hpp"

namespace plinthora::capture {
namespace {

using audioinput::SampleFormat;
using testing::FakeHost;
using testing::queued;

// Collects every text passed to the engine error callback. The lambda holds `this`, so an Errors
// must outlive the stream it was handed to.
struct Errors {
  std::vector<std::string> texts;
  engine::ErrorCallback callback() {
    return std::make_shared<const std::function<void(std::string)>>(
        [this](std::string text) { texts.push_back(std::move(text)); });
  }
};

TEST(MicConversion, ExtremesOfEveryAcceptedType) {
  // Unsigned 16-bit is centred on 32768: 0 maps to -1, 32768 to 0, and 65535 to 32767/32768,
  // matching the signed 16-bit range.
  EXPECT_EQ(mic_input::to_float(std::uint16_t{0}), -1.0f);
  EXPECT_EQ(mic_input::to_float(std::uint16_t{32768}), 0.0f);
  EXPECT_EQ(mic_input::to_float(std::uint16_t{65535}), 32767.0f / 32768.0f);
  EXPECT_EQ(mic_input::to_float(std::int16_t{-32768}), -1.0f);
  EXPECT_EQ(mic_input::to_float(std::int16_t{32767}), 32767.0f / 32768.0f);
  // The 32-bit extremes are expected to land on exactly 1.0f and -1.0f.
  EXPECT_EQ(mic_input::to_float(std::numeric_limits<std::int32_t>::max()), 1.0f);
  EXPECT_EQ(mic_input::to_float(std::numeric_limits<std::int32_t>::min()), -1.0f);
  // A double is narrowed to the nearest float, so 0.1 compares equal to 0.1f.
  EXPECT_EQ(mic_input::to_float(0.1), 0.1f);
  EXPECT_EQ(mic_input::to_float(-0.75f), -0.75f);
}

// Every accepted default format builds a stream of its own type whose
// samples reach the microphone's queue converted (16 kHz mono passes
// through the feed sample for sample).
TEST(MicInput, EachAcceptedFormatFeedsSourceOne) {
  struct Case {
    SampleFormat format;
    std::function<void(testing::FakeInputLog&)> deliver;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {SampleFormat::I16,
       [](auto& l) {
         // 16384 / 32768 = 0.5.
         l.deliver(std::vector<std::int16_t>{-32768, 16384});
       },
       {-1.0f, 0.5f}},
      {SampleFormat::I32,
       [](auto& l) {
         // 1 << 30 is half of 2^31, so these give +0.5 and -0.5.
         l.deliver(std::vector<std::int32_t>{1 << 30, -(1 << 30)});
       },
       {0.5f, -0.5f}},
      {SampleFormat::U16,
       [](auto& l) {
         // (49152 - 32768) / 32768 = 0.5.
         l.deliver(std::vector<std::uint16_t>{0, 49152});
       },
       {-1.0f, 0.5f}},
      {SampleFormat::F32,
       [](auto& l) {
         l.deliver(std::vector<float>{0.25f, -0.125f});
       },
       {0.25f, -0.125f}},
      {SampleFormat::F64,
       [](auto& l) {
         l.deliver(std::vector<double>{0.1, 1.0});
       },
       {0.1f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(audioinput::short_name(c.format)));
    FakeHost host;
    // At 16000 Hz mono the queue must hold exactly what was delivered, with no resampling.
    host.device->config = audioinput::SupportedStreamConfig{1, 16000, c.format};
    auto mixer = mixer::make_shared_mixer();
    Errors errors;
    auto stream = mic_input::start(host, mixer, errors.callback());
    ASSERT_TRUE(stream.ok()) << stream.error();
    EXPECT_EQ(host.device->log->format, c.format);
    EXPECT_TRUE(host.device->log->playing);
    c.deliver(*host.device->log);
    // Source 1 receives the converted samples and source 0 stays empty.
    EXPECT_EQ(queued(mixer, 1), c.expected);
    EXPECT_TRUE(queued(mixer, 0).empty());
  }
}

TEST(MicInput, StereoIsRequestedAsIsAndAveragedBeforeResampling) {
  FakeHost host;
  host.device->config = audioinput::SupportedStreamConfig{2, 44100, SampleFormat::F32};
  auto mixer = mixer::make_shared_mixer();
  Errors errors;
  auto stream = mic_input::start(host, mixer, errors.callback());
  ASSERT_TRUE(stream.ok()) << stream.error();
  EXPECT_EQ(host.device->log->config.channels, 2);
  EXPECT_EQ(host.device->log->config.sample_rate, 44100u);
  // The device's own channel count and rate are requested unchanged, with no buffer size set.
  EXPECT_FALSE(host.device->log->config.buffer_frames.has_value());

  // The same stereo run through a reference feed of mono averages.
  std::vector<float> stereo, mono;
  // 4410 frames at 44100 Hz are 0.1 s. The left channel is a ramp of period 50 and the right a
  // ramp of period 7, so an average that drops or swaps a channel would show.
  for (int i = 0; i < 4410; ++i) {
    const float l = static_cast<float>(i % 50) / 50.0f, r = -static_cast<float>(i % 7) / 7.0f;
    stereo.push_back(l);
    stereo.push_back(r);
    mono.push_back((l + r) / 2.0f);
  }
  host.device->log->deliver(stereo);
  auto reference_mixer = mixer::make_shared_mixer();
  // A reference feed at 44100 Hz mono is given the averages directly.
  mixer::SourceFeed reference(reference_mixer, 1, 44100, 1);
  reference.feed_mono(mono);
  const auto got = queued(mixer, 1);
  // 0.1 s at 16000 Hz: 4410 × 16000 / 44100 = 1600 samples.
  EXPECT_EQ(got.size(), 1600u);
  // Equality with the reference shows that the channels are averaged before resampling, not after.
  EXPECT_EQ(got, queued(reference_mixer, 1));
}

TEST(MicInput, StartFailuresGiveOneMessage) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> setup;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no device", [](FakeHost& h) { h.device = nullptr; }, "microphone: no input device"},
      {"configuration", [](FakeHost& h) { h.device->config = err("device unplugged"); },
       "microphone: device unplugged"},
      {"u8",
       [](FakeHost& h) {
         h.device->config = audioinput::SupportedStreamConfig{1, 8000, SampleFormat::U8};
       },
       "microphone: unsupported sample format u8"},
      {"i24",
       [](FakeHost& h) {
         h.device->config = audioinput::SupportedStreamConfig{2, 48000, SampleFormat::I24};
       },
       "microphone: unsupported sample format i24"},
      {"dsd",
       [](FakeHost& h) {
         h.device->config = audioinput::SupportedStreamConfig{2, 48000, SampleFormat::DsdU32};
       },
       "microphone: unsupported sample format dsdu32"},
      {"0 channels",
       [](FakeHost& h) {
         h.device->config = audioinput::SupportedStreamConfig{0, 48000, SampleFormat::F32};
       },
       "microphone: stream configuration not supported: 0 channels"},
      {"rate 0",
       [](FakeHost& h) {
         h.device->config = audioinput::SupportedStreamConfig{1, 0, SampleFormat::F32};
       },
       "microphone: stream configuration not supported: sample rate 0"},
      {"build", [](FakeHost& h) { h.device->build_error = "device busy"; }, "microphone: device busy"},
      {"play", [](FakeHost& h) { h.device->play_error = "cannot start"; }, "microphone: cannot start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    c.setup(host);
    // The log is taken before start because the "no device" case leaves host.device null.
    auto log = host.device ? host.device->log : nullptr;
    auto mixer = mixer::make_shared_mixer();
    Errors errors;
    auto stream = mic_input::start(host, mixer, errors.callback());
    ASSERT_FALSE(stream.ok());
    // Each failure comes back as one string with the "microphone: " prefix, while the error
    // callback receives nothing.
    EXPECT_EQ(stream.error(), c.message);
    EXPECT_TRUE(errors.texts.empty());
    // Nothing is left running, and the feed's mixer reference is gone.
    if (log) {
      // A stream that was built before play failed must already have been destroyed.
      EXPECT_FALSE(log->alive);
    }
    // Only the test's own reference to the mixer remains, so a failed start holds none.
    EXPECT_EQ(mixer.use_count(), 1);
  }
}

TEST(MicInput, StreamErrorsReachTheCallbackAndRecordingGoesOn) {
  FakeHost host;
  host.device->config = audioinput::SupportedStreamConfig{1, 16000, SampleFormat::F32};
  auto mixer = mixer::make_shared_mixer();
  Errors errors;
  auto stream = mic_input::start(host, mixer, errors.callback());
  ASSERT_TRUE(stream.ok());
  // Invokes the stored error callback as the driver would; the text must arrive with the prefix.
  host.device->log->error("device disconnected");
  EXPECT_EQ(errors.texts, std::vector<std::string>{"microphone: device disconnected"});
  host.device->log->deliver(std::vector<float>{0.5f});
  // Samples delivered after the error still reach the queue.
  EXPECT_EQ(queued(mixer, 1), std::vector<float>{0.5f});
  EXPECT_TRUE(host.device->log->alive);
  // Releasing the stream releases the feed with its mixer reference.
  stream.value().reset();
  // Resetting the returned stream leaves the test's mixer reference as the only one.
  EXPECT_EQ(mixer.use_count(), 1);
}

}  // namespace
}  // namespace plinthora::capture
