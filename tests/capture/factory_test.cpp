/*
 * Tests the capture factory against fakes. Rig builds a Platform, gets a callable from factory,
 * and invokes it with a shared mixer and an error callback that collects reports. The tests cover
 * start order, the stream settings the service receives, routing of system audio into mixer source
 * 0, and stop order. They also cover partial starts reported as "Recording only …", and total
 * failure joining both reasons with "; ". The mixer's use_count shows which feeds still hold it
 * after start or release.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture.hpp"
#include "capture/system_audio.hpp"
#include "fakes.hpp"

namespace plinthora::capture {
namespace {

using audioinput::SampleFormat;
using testing::FakeHost;
using testing::FakePermissions;
using testing::FakeService;

struct Rig {
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::vector<std::string> reports;
  mixer::SharedMixer mixer = mixer::make_shared_mixer();

  // The callback captures this, so the Rig must outlive any stream that can still report.
  Result<engine::CaptureStarted> start() {
    auto f = factory(Platform{service, permissions, host});
    auto on_error = std::make_shared<const std::function<void(std::string)>>(
        [this](std::string text) { reports.push_back(std::move(text)); });
    return (*f)(mixer, on_error);
  }
};

const std::string kPermission = system_audio::kPermissionMessage;

TEST(CaptureFactory, BothSourcesStartInOrderAndStopSystemFirst) {
  Rig rig;
  auto started = rig.start();
  ASSERT_TRUE(started.ok()) << started.error();
  // System audio comes first in the source list, then the microphone.
  EXPECT_EQ(started->sources, (std::vector<std::string>{"system", "microphone"}));
  EXPECT_TRUE(rig.reports.empty());
  EXPECT_TRUE(rig.service->log->started);
  EXPECT_TRUE(rig.host->device->log->playing);

  const auto& config = rig.service->log->config;
  EXPECT_EQ(config.width, 2u);
  EXPECT_EQ(config.height, 2u);
  EXPECT_EQ(config.minimum_frame_interval, std::chrono::seconds(1));
  EXPECT_TRUE(config.captures_audio);
  EXPECT_EQ(config.sample_rate, 48000u);
  EXPECT_EQ(config.channel_count, 2u);
  EXPECT_TRUE(config.excludes_current_process_audio);
  EXPECT_TRUE(std::holds_alternative<screencapture::Display>(rig.service->log->filter.target));
  // The audio handler is added before the screen handler.
  ASSERT_EQ(rig.service->log->handlers.size(), 2u);
  EXPECT_EQ(rig.service->log->handlers[0].second, screencapture::OutputType::Audio);
  EXPECT_EQ(rig.service->log->handlers[1].second, screencapture::OutputType::Screen);

  // Audio delivered by the system stream reaches source 0.
  const std::vector<float> x = {0.5f, 0.25f};
  screencapture::SampleBuffer b;
  b.audio_buffers = std::vector<screencapture::AudioBuffer>{{1, testing::float_bytes(x)}};
  // A 16000 Hz mono buffer; the test expects its floats queued on mixer source 0 unchanged.
  b.format = screencapture::AudioFormat{16000, 1};
  rig.service->log->deliver(b, screencapture::OutputType::Audio);
  EXPECT_EQ(testing::queued(rig.mixer, 0), x);

  bool microphone_alive_at_stop = false;
  // The hook records whether the microphone is still alive at the moment the system stream stops,
  // which proves the system stream stops first.
  rig.service->log->on_stop = [&] { microphone_alive_at_stop = rig.host->device->log->alive; };
  started->handle.reset();
  EXPECT_EQ(rig.service->log->stops, 1);
  EXPECT_TRUE(microphone_alive_at_stop);
  EXPECT_TRUE(rig.service->log->destroyed);
  EXPECT_FALSE(rig.host->device->log->alive);
  // After the handle goes, only the Rig still holds the mixer.
  EXPECT_EQ(rig.mixer.use_count(), 1);
}

TEST(CaptureFactory, ScreenRecordingRefused) {
  struct Case {
    const char* name;
    std::deque<bool> preflights;
    bool microphone;
    int preflight_calls, requests;
  };
  // Each preflight call takes the next answer. A request is expected only when both preflights
  // refuse, and shareable content is never asked for.
  const std::vector<Case> cases = {
      {"both preflights say no, microphone present", {false, false}, true, 2, 1},
      {"both preflights say no, no microphone", {false, false}, false, 2, 1},
      {"second preflight says yes", {false, true}, true, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.permissions->preflight_answers = c.preflights;
    if (!c.microphone) rig.host->device = nullptr;
    auto started = rig.start();
    EXPECT_EQ(rig.permissions->preflights, c.preflight_calls);
    EXPECT_EQ(rig.permissions->requests, c.requests);
    EXPECT_EQ(rig.service->content_calls, 0);
    if (c.microphone) {
      ASSERT_TRUE(started.ok());
      EXPECT_EQ(started->sources, std::vector<std::string>{"microphone"});
      EXPECT_EQ(rig.reports, std::vector<std::string>{"Recording only microphone: " + kPermission});
    } else {
      ASSERT_FALSE(started.ok());
      // With no microphone, the permission text and the microphone reason are joined by "; " into
      // a failed start.
      EXPECT_EQ(started.error(), kPermission + "; microphone: no input device");
      EXPECT_TRUE(rig.reports.empty());
    }
  }
}

TEST(CaptureFactory, SystemAudioFailuresAreReportedWithTheMicrophoneRunning) {
  using screencapture::Error;
  struct Case {
    const char* name;
    std::function<void(FakeService&)> setup;
    std::string failure;
  };
  // Each setup fails a different step. The report reads "system audio: " plus the step, plus ":
  // detail" only when the detail is non-empty.
  const std::vector<Case> cases = {
      {"content",
       [](FakeService& s) {
         s.content_error = Error{"shareable content", "Connection refused"};
       },
       "system audio: shareable content: Connection refused"},
      {"no display", [](FakeService& s) { s.displays.clear(); }, "system audio: no display found"},
      {"stream",
       [](FakeService& s) {
         s.create_error = Error{"stream", "bad configuration"};
       },
       "system audio: stream: bad configuration"},
      {"handler",
       [](FakeService& s) {
         s.add_error = Error{"stream output", ""};
       },
       "system audio: stream output"},
      {"start",
       [](FakeService& s) {
         s.start_error = Error{"timed out", "no answer in 30 s"};
       },
       "system audio: timed out: no answer in 30 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(*rig.service);
    auto started = rig.start();
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started->sources, std::vector<std::string>{"microphone"});
    EXPECT_EQ(rig.reports, std::vector<std::string>{"Recording only microphone: " + c.failure});
    // A stream that did not start is released at once, with its handlers:
    // only the microphone's feed still holds the mixer.
    EXPECT_FALSE(rig.service->log->started);
    EXPECT_EQ(rig.service->log->stops, 0);
    // Two holders remain: the Rig and the microphone's feed.
    EXPECT_EQ(rig.mixer.use_count(), 2);
  }
}

TEST(CaptureFactory, MicrophoneFailureIsAPartialStart) {
  Rig rig;
  // An 8000 Hz U8 config makes only the microphone fail, so system audio starts alone.
  rig.host->device->config = audioinput::SupportedStreamConfig{1, 8000, SampleFormat::U8};
  auto started = rig.start();
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->sources, std::vector<std::string>{"system"});
  EXPECT_EQ(rig.reports,
            std::vector<std::string>{"Recording only system: microphone: unsupported sample format u8"});
}

TEST(CaptureFactory, NothingStartedIsAnErrorWithoutReport) {
  Rig rig;
  rig.service->displays.clear();
  rig.host->device->build_error = "device busy";
  auto started = rig.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "system audio: no display found; microphone: device busy");
  EXPECT_TRUE(rig.reports.empty());
  // With nothing started, no feed keeps a reference to the mixer.
  EXPECT_EQ(rig.mixer.use_count(), 1);
}

TEST(CaptureFactory, MicrophoneStreamErrorsReachTheCallback) {
  Rig rig;
  auto started = rig.start();
  ASSERT_TRUE(started.ok());
  // Errors raised by the microphone stream after start reach the callback prefixed with
  // "microphone: ".
  rig.host->device->log->error("the input stream stopped: Connection terminated");
  EXPECT_EQ(rig.reports,
            std::vector<std::string>{"microphone: the input stream stopped: Connection terminated"});
}

}  // namespace
}  // namespace plinthora::capture
