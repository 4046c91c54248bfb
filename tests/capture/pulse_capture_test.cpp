// The capture factory and the capability report on a real PulseAudio server
// that each test starts and stops. Screen Recording is granted by a fake:
// its Linux answer (an X display) is the permissions binding's own test.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <ranges>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audioinput/audioinput.hpp"
#include "capture/capture.hpp"
#include "fakes.hpp"
#include "pulse/pulse_server.hpp"
#include "pump.hpp"
#include "screencapture/pulse_service.hpp"

namespace plinthora::capture {
namespace {

using testing::PulseOptions;
using testing::PulseServer;
using testing::Pump;

// Uses the real system-audio service and the default audio host against the PulseAudio server the
// test started; only the permission check is faked, and it grants by default.
Platform pulse_platform() {
  return Platform{screencapture::system_audio_service(), std::make_shared<testing::FakePermissions>(),
                  audioinput::default_host()};
}

// Error callbacks may arrive from capture threads, so the texts are guarded by a mutex, and get
// returns a copy taken under it.
struct Reports {
  std::mutex mu;
  std::vector<std::string> texts;
  engine::ErrorCallback callback() {
    return std::make_shared<const std::function<void(std::string)>>([this](std::string text) {
      std::lock_guard<std::mutex> hold(mu);
      texts.push_back(std::move(text));
    });
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> hold(mu);
    return texts;
  }
};

// When something played, in the recording's clock.
struct Span {
  std::int64_t begin_ms, end_ms;
};

// The labels of the frames inside a span, leaving out its first and last
// 300 ms where the sound starts and stops.
std::string labels_in(const std::string& labels, Span s) {
  // Each label stands for 100 ms. A span of 1000–3000 ms keeps indexes (1000 + 300) / 100 = 13 up
  // to (3000 - 300) / 100 = 27, which is 14 labels; a span of 600 ms or less yields nothing.
  const auto first = static_cast<std::size_t>(std::max<std::int64_t>(0, (s.begin_ms + 300) / 100));
  const auto last = static_cast<std::size_t>(std::max<std::int64_t>(0, (s.end_ms - 300) / 100));
  // Empty when the trimmed span starts past the labels or has no length; its end is clipped to the
  // label count.
  if (first >= labels.size() || last <= first) return {};
  return labels.substr(first, std::min(last, labels.size()) - first);
}

std::size_t count(const std::string& s, char c) { return static_cast<std::size_t>(std::ranges::count(s, c)); }

class Recording {
 public:
  // Capture is started through the factory as a caller would, with this recording's Reports as the
  // error callback.
  Recording(const PulseServer& server, Platform platform) : server_(server) {
    mixer_ = mixer::make_shared_mixer();
    auto started = (*factory(std::move(platform)))(mixer_, reports.callback());
    // On failure only `error` is set and the pump and handle stay null, so tests assert that
    // `error` is empty before calling play or stop.
    if (!started) {
      error = started.error();
      return;
    }
    handle_ = std::move(started->handle);
    sources = started->sources;
    pump_ = std::make_unique<Pump>(mixer_);
    // A null sink's monitor can take a second or two to deliver its first
    // samples: play nothing before every started source is heard.
    for (int i = 0; i < 100; ++i) {
      // Polls up to 100 × 50 ms = 5 s, then goes on even if a source is still silent. A source
      // that was not started counts as heard; source 0 is checked for system audio and source 1
      // for the microphone.
      const bool system = std::ranges::find(sources, "system") == sources.end() || pump_->heard(0);
      const bool microphone = std::ranges::find(sources, "microphone") == sources.end() || pump_->heard(1);
      if (system && microphone) break;
      pause(50);
    }
  }

  // Plays files into sinks at the same time; gives when that was.
  Span play(std::vector<std::pair<std::string, std::filesystem::path>> plays) {
    // Times come from the pump's clock so that spans line up with label positions.
    const std::int64_t begin = pump_->now_ms();
    std::vector<std::thread> players;
    // sink and wav are copied into each lambda; all players run at once, and the span ends when
    // the last one has returned.
    for (auto& [sink, wav] : plays) players.emplace_back([&, sink, wav] { server_.play(sink, wav); });
    for (auto& p : players) p.join();
    return Span{begin, pump_->now_ms()};
  }

  void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // Releases the capture, then mixes what is left; gives every label.
  std::string stop() {
    // Releasing the handle first means the final mix covers everything captured up to the release.
    handle_.reset();
    return pump_->finish();
  }

  std::string error;
  std::vector<std::string> sources;
  Reports reports;

 private:
  // Held by reference, so the server must outlive the Recording; each test declares it first.
  const PulseServer& server_;
  mixer::SharedMixer mixer_;
  std::unique_ptr<engine::CaptureHandle> handle_;
  std::unique_ptr<Pump> pump_;
};

TEST(PulseCapture, SpeechIsLabelledByWhereItPlayed) {
  PulseServer server;
  const auto speech =
      testing::make_speech(server.dir(), "speech", "Hello everyone, the quarterly numbers are in.");
  Recording rec(server, pulse_platform());
  ASSERT_EQ(rec.error, "");
  EXPECT_EQ(rec.sources, (std::vector<std::string>{"system", "microphone"}));
  rec.pause(500);
  // The three plays are separated by 700 ms of silence so that their trimmed spans cannot overlap.
  const Span system = rec.play({{"system", speech}});
  rec.pause(700);
  const Span mic = rec.play({{"mic_in", speech}});
  rec.pause(700);
  const Span both = rec.play({{"system", speech}, {"mic_in", speech}});
  rec.pause(700);
  const std::string labels = rec.stop();
  SCOPED_TRACE(labels);

  const std::string s = labels_in(labels, system), m = labels_in(labels, mic), b = labels_in(labels, both);
  // Five labels are at least 500 ms of the span.
  EXPECT_GE(count(s, 's'), 5u);
  EXPECT_EQ(count(s, 'm') + count(s, 'b'), 0u);
  EXPECT_GE(count(m, 'm'), 5u);
  EXPECT_EQ(count(m, 's') + count(m, 'b'), 0u);
  EXPECT_GE(count(b, 'b'), 5u);
  EXPECT_TRUE(rec.reports.get().empty());
}

// Formats the microphone step takes as they are (i16, i32, f32) and formats
// the server converts to f32 for it.
TEST(PulseCapture, MicrophoneRecordsInAnyServerFormat) {
  for (const char* format : {"s32le", "float32le", "s24le", "s24be", "u8", "alaw"}) {
    SCOPED_TRACE(format);
    // A fresh server per format, so one format's outcome cannot affect the next.
    PulseServer server(PulseOptions{true, format, 44100, 2});
    const auto speech = testing::make_speech(
        server.dir(), "speech", "Can everyone hear me? Please raise your hand if the sound is breaking up.");
    Recording rec(server, pulse_platform());
    ASSERT_EQ(rec.error, "");
    rec.pause(300);
    const Span mic = rec.play({{"mic_in", speech}});
    const std::string labels = rec.stop();
    SCOPED_TRACE(labels);
    EXPECT_GE(count(labels_in(labels, mic), 'm'), 5u);
    // Counted over all labels, not just the span: with only the microphone sink played, nothing
    // may be labelled system or both.
    EXPECT_EQ(count(labels, 's') + count(labels, 'b'), 0u);
  }
}

// System audio is what the computer plays, wherever it plays it.
TEST(PulseDeviceChange, RecordingFollowsTheDefaultSink) {
  PulseServer server;
  // A second null sink exists before recording starts, so the switch below needs no new device to
  // appear.
  server.pactl({"load-module", "module-null-sink", "sink_name=headset", "rate=48000", "channels=2"});
  const auto speech = testing::make_speech(
      server.dir(), "speech", "Let me share my screen with you, it shows the plan for next quarter.");
  Recording rec(server, pulse_platform());
  ASSERT_EQ(rec.error, "");
  rec.pause(300);
  const Span before = rec.play({{"system", speech}});
  // The default moves between the two plays, and the 700 ms pause gives the capture time to
  // follow.
  server.pactl({"set-default-sink", "headset"});
  rec.pause(700);
  const Span after = rec.play({{"headset", speech}});
  rec.pause(500);
  const Span old_sink = rec.play({{"system", speech}});
  const std::string labels = rec.stop();
  SCOPED_TRACE(labels);
  EXPECT_GE(count(labels_in(labels, before), 's'), 5u);
  EXPECT_GE(count(labels_in(labels, after), 's'), 5u);
  // After the switch, playing into the old sink must no longer be recorded.
  EXPECT_EQ(count(labels_in(labels, old_sink), 's'), 0u);
  EXPECT_TRUE(rec.reports.get().empty());
}

// When the sink being recorded goes away, the server would move the stream
// to the default source, the microphone: it must never record it.
TEST(PulseDeviceChange, RecordedSinkUnloadedNeverTurnsIntoTheMicrophone) {
  PulseServer server;
  server.pactl({"load-module", "module-null-sink", "sink_name=headset", "rate=48000", "channels=2"});
  const auto speech = testing::make_speech(
      server.dir(), "speech", "Sorry, my headset just died, I am switching to the laptop speakers now.");
  Recording rec(server, pulse_platform());
  ASSERT_EQ(rec.error, "");
  rec.pause(300);
  std::string module;
  // Finds the module that created the sink named system. The trailing space keeps longer names
  // from matching, and the module id is the text before the first tab.
  for (const auto& line : std::views::split(server.pactl({"list", "short", "modules"}), '\n')) {
    const std::string text(line.begin(), line.end());
    if (text.find("sink_name=system ") != std::string::npos) module = text.substr(0, text.find('\t'));
  }
  ASSERT_NE(module, "");
  server.pactl({"unload-module", module});
  server.pactl({"set-default-sink", "headset"});
  rec.pause(700);
  const Span mic = rec.play({{"mic_in", speech}});
  rec.pause(500);
  const Span headset = rec.play({{"headset", speech}});
  const std::string labels = rec.stop();
  SCOPED_TRACE(labels);
  EXPECT_GE(count(labels_in(labels, mic), 'm'), 5u);
  // The mic span must hold only microphone labels, showing that the system stream did not land on
  // the microphone.
  EXPECT_EQ(count(labels_in(labels, mic), 's') + count(labels_in(labels, mic), 'b'), 0u);
  EXPECT_GE(count(labels_in(labels, headset), 's'), 5u);
  // No 'b' anywhere means system audio and the microphone were never heard together.
  EXPECT_EQ(count(labels, 'b'), 0u);
}

TEST(PulseDeviceChange, NoCaptureDeviceRecordsSystemAudioAlone) {
  PulseServer server(PulseOptions{false});
  const auto speech = testing::make_speech(
      server.dir(), "speech", "Is anyone there? I can hear the music, but nobody is talking yet.");
  Recording rec(server, pulse_platform());
  ASSERT_EQ(rec.error, "");
  EXPECT_EQ(rec.sources, std::vector<std::string>{"system"});
  // A missing microphone is not fatal: one report is given and only system audio is recorded.
  EXPECT_EQ(rec.reports.get(),
            std::vector<std::string>{"Recording only system: microphone: no input device"});
  rec.pause(300);
  const Span system = rec.play({{"system", speech}});
  const std::string labels = rec.stop();
  SCOPED_TRACE(labels);
  EXPECT_GE(count(labels_in(labels, system), 's'), 5u);
}

TEST(PulseBadInput, NoServerAtAll) {
  const auto dir = testing::make_temp_dir("plinthora-nopulse");
  // Points the home and runtime directories at an empty temp directory and PULSE_SERVER at a
  // socket path that does not exist; setenv changes the process environment for any later test as
  // well.
  for (const char* var : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) ::setenv(var, dir.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "none").string()).c_str(), 1);
  Reports reports;
  auto started = (*factory(pulse_platform()))(mixer::make_shared_mixer(), reports.callback());
  ASSERT_FALSE(started.ok());
  // Both failures are joined with "; " into one error, and the callback stays silent.
  EXPECT_EQ(started.error(),
            "system audio: shareable content: Connection refused; microphone: no input device");
  EXPECT_TRUE(reports.get().empty());
  auto report = capabilities(pulse_platform());
  EXPECT_FALSE(report.microphone);
  std::filesystem::remove_all(dir);
}

TEST(PulseBadInput, ServerGoingAwayIsAMicrophoneErrorAndKeepsTheRecording) {
  PulseServer server;
  const auto speech = testing::make_speech(server.dir(), "speech",
                                           "We lost the connection, please wait while I try to reconnect.");
  Recording rec(server, pulse_platform());
  ASSERT_EQ(rec.error, "");
  rec.pause(300);
  const Span mic = rec.play({{"mic_in", speech}});
  rec.pause(500);
  server.stop();
  // Polls up to 5 s for the report that the lost connection causes.
  for (int i = 0; i < 100 && rec.reports.get().empty(); ++i) rec.pause(50);
  const auto reports = rec.reports.get();
  ASSERT_EQ(reports.size(), 1u);
  // rfind starting at position 0 checks that the text begins with the prefix.
  EXPECT_EQ(reports[0].rfind("microphone: ", 0), 0u) << reports[0];
  const std::string labels = rec.stop();
  SCOPED_TRACE(labels);
  // Audio captured before the server stopped is still in the final mix.
  EXPECT_GE(count(labels_in(labels, mic), 'm'), 5u);
}

TEST(PulseService, RefusesWhatIsNotSystemAudio) {
  auto service = screencapture::system_audio_service();
  screencapture::StreamConfiguration config;
  config.captures_audio = true;
  // A window filter is refused with error kind "content filter".
  auto window = service->create_stream(screencapture::ContentFilter{screencapture::Window{}}, config);
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error().kind, "content filter");
  config.captures_audio = false;
  // A display filter is still refused when audio capture is off or when zero channels are asked
  // for.
  EXPECT_FALSE(service->create_stream(screencapture::ContentFilter{screencapture::Display{}}, config).ok());
  config.captures_audio = true;
  config.channel_count = 0;
  EXPECT_FALSE(service->create_stream(screencapture::ContentFilter{screencapture::Display{}}, config).ok());
}

// Collects what a stream delivers and on which threads.
class Collect final : public screencapture::StreamOutputHandler {
 public:
  // Called on the stream's delivery thread, so every field is written under mu, and the test reads
  // them under it too.
  void did_output_sample_buffer(screencapture::SampleBuffer buffer, screencapture::OutputType type) override {
    std::lock_guard<std::mutex> hold(mu);
    threads.insert(std::this_thread::get_id());
    char name[32] = {};
    // A failing name lookup simply leaves the name out of the set.
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) thread_names.insert(name);
    types.push_back(type);
    if (buffer.format) formats.insert({buffer.format->sample_rate, buffer.format->channels});
    // Sums the bytes of every audio buffer; a buffer without data adds zero.
    for (const auto& b : *buffer.audio_buffers) {
      channels.insert(b.number_channels);
      bytes += b.data ? b.data->size() : 0;
    }
  }
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::set<std::string> thread_names;
  std::vector<screencapture::OutputType> types;
  std::set<std::pair<double, std::uint32_t>> formats;
  std::set<std::uint32_t> channels;
  std::size_t bytes = 0;
};

TEST(PulseService, DeliversTheDefaultSinksMonitorOnOneThread) {
  PulseServer server;
  auto service = screencapture::system_audio_service();
  auto content = service->shareable_content();
  ASSERT_TRUE(content.ok()) << content.error().debug();
  ASSERT_EQ(content->displays.size(), 1u);
  screencapture::StreamConfiguration config;
  config.captures_audio = true;
  config.sample_rate = 44100;
  // Three channels, where the sink has two, show that the requested channel layout is what gets
  // delivered.
  config.channel_count = 3;
  auto stream = service->create_stream(screencapture::ContentFilter{content->displays[0]}, config);
  ASSERT_TRUE(stream.ok()) << stream.error().debug();
  auto audio = std::make_shared<Collect>(), screen = std::make_shared<Collect>();
  ASSERT_TRUE((*stream)->add_stream_output(audio, screencapture::OutputType::Audio).ok());
  ASSERT_TRUE((*stream)->add_stream_output(screen, screencapture::OutputType::Screen).ok());
  ASSERT_TRUE((*stream)->start_capture().ok());
  const auto noise = server.dir() / "noise.wav";
  // sox writes 2 s of stereo pink noise at 48000 Hz.
  ASSERT_EQ(testing::run_program(
                {"sox", "-n", "-r", "48000", "-c", "2", noise.string(), "synth", "2", "pinknoise"}),
            0);
  server.play("system", noise);
  ASSERT_TRUE((*stream)->stop_capture().ok());
  // The byte count must not grow during the 200 ms after stop, so no delivery goes on past it.
  const std::size_t after_stop = audio->bytes;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard<std::mutex> hold(audio->mu);
  EXPECT_EQ(audio->bytes, after_stop);
  // 44100 frames × 3 channels × 4 bytes per sample is one second of audio, halved here.
  EXPECT_GT(audio->bytes, 44100u * 3 * 4 / 2);  // at least half a second
  // The total must be a whole number of 12-byte frames.
  EXPECT_EQ(audio->bytes % (3 * 4), 0u);
  EXPECT_EQ(audio->threads.size(), 1u);
  EXPECT_EQ(audio->threads.count(std::this_thread::get_id()), 0u);
  // Linux limits a thread name to 15 bytes plus the terminator.
  EXPECT_EQ(audio->thread_names, std::set<std::string>{"plinthora-sysau"}) << "named within Linux's 15 bytes";
  EXPECT_EQ(audio->formats, (std::set<std::pair<double, std::uint32_t>>{{44100.0, 3}}));
  EXPECT_EQ(audio->channels, std::set<std::uint32_t>{3});
  // The screen handler must get no buffers at all.
  EXPECT_TRUE(screen->types.empty());
}

TEST(PulseCapture, CapabilitiesSayWhatTheServerOffers) {
  {
    // Each block's server stops at its closing brace, before the next block starts its own.
    PulseServer server;
    auto report = capabilities(pulse_platform());
    EXPECT_TRUE(report.microphone);
    EXPECT_TRUE(report.system_audio);
  }
  {
    // The only source is the sink's monitor: that is no microphone.
    PulseServer server(PulseOptions{false});
    auto report = capabilities(pulse_platform());
    EXPECT_FALSE(report.microphone);
    EXPECT_TRUE(report.system_audio);
  }
}

}  // namespace
}  // namespace plinthora::capture
