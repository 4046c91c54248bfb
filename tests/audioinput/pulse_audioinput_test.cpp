// The audio input layer on a real PulseAudio server started by each test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audioinput/audioinput.hpp"
#include "pulse/pulse_server.hpp"

namespace plinthora::audioinput {
namespace {

// Only s16le, s32le and float32le map to their own format; every other server format shown,
// including big-endian s16, is reported as F32.
TEST(PulseInput, DefaultConfigurationIsTheSourcesOwnOrFloat) {
  struct Case {
    const char* server_format;
    SampleFormat expected;
  };
  const Case cases[] = {
      {"s16le", SampleFormat::I16}, {"s32le", SampleFormat::I32}, {"float32le", SampleFormat::F32},
      {"s24le", SampleFormat::F32}, {"s16be", SampleFormat::F32}, {"u8", SampleFormat::F32},
      {"alaw", SampleFormat::F32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_format);
    // Each case starts its own server, so devices and configs never carry over between formats.
    testing::PulseServer server(testing::PulseOptions{true, c.server_format, 32000, 2});
    auto device = default_host()->default_input_device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name(), "mic");
    auto config = device->default_input_config();
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->channels, 2);
    EXPECT_EQ(config->sample_rate, 32000u);
    EXPECT_EQ(config->sample_format, c.expected);
  }
}

TEST(PulseInput, AMonitorIsNoInputDevice) {
  // With only a monitor source, no default input device is reported.
  testing::PulseServer server(testing::PulseOptions{false});
  EXPECT_EQ(default_host()->default_input_device(), nullptr);
}

TEST(PulseInput, StreamDeliversOnlyWhilePlayingAndNotAfterRelease) {
  testing::PulseServer server;
  auto device = default_host()->default_input_device();
  ASSERT_NE(device, nullptr);
  std::atomic<std::size_t> samples{0};
  // The callback runs off the test thread, so the counter is atomic.
  auto stream = device->build_input_stream<float>(
      StreamConfig{1, 16000, std::nullopt}, [&](std::span<const float> run) { samples += run.size(); },
      [](std::string) {});
  ASSERT_TRUE(stream.ok()) << stream.error();
  // Waits 300 ms without play(); a built stream must deliver nothing yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(samples.load(), 0u);  // built, not yet playing
  ASSERT_TRUE((*stream)->play().ok());
  // Polls for up to 60 × 50 ms = 3 s until 8000 samples arrive, half a second of 16 kHz mono.
  for (int i = 0; i < 60 && samples.load() < 8000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(samples.load(), 8000u);
  // Resetting the owned stream releases it; the count taken just after must not grow during the
  // next 200 ms.
  stream.value().reset();
  const std::size_t at_release = samples.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(samples.load(), at_release);
}

TEST(PulseInput, RefusesConfigurationsTheServerCannotRecord) {
  testing::PulseServer server;
  auto device = default_host()->default_input_device();
  ASSERT_NE(device, nullptr);
  auto ignore = [](std::span<const float>) {};
  for (const StreamConfig config :
       {StreamConfig{0, 48000, {}}, StreamConfig{1, 0, {}}, StreamConfig{300, 48000, {}}}) {
    auto stream = device->build_input_stream<float>(config, ignore, [](std::string) {});
    ASSERT_FALSE(stream.ok());
    // rfind with position 0 only matches at the start, so this checks that the error begins with
    // the prefix.
    EXPECT_EQ(stream.error().rfind("stream configuration not supported: ", 0), 0u) << stream.error();
  }
  // A u16 stream is refused by sample format rather than by configuration.
  auto u16 = device->build_input_stream<std::uint16_t>(
      StreamConfig{1, 48000, {}}, [](std::span<const std::uint16_t>) {}, [](std::string) {});
  ASSERT_FALSE(u16.ok());
  EXPECT_EQ(u16.error(), "sample format u16 is not offered by the audio server");
}

}  // namespace
}  // namespace plinthora::audioinput
