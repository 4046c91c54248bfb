#include "names/watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <string>
#include <thread>

#include "fake_service.hpp"
#include "names/frames.hpp"
#include "textrecognition/fake.hpp"

namespace plinthora::capture {
namespace {

namespace sc = screencapture;
using testing::FakeService;
using namespace std::chrono_literals;

constexpr std::int32_t kOwnPid = 4242;

sc::RunningApplication app(std::int32_t pid, std::string bundle, std::string name) {
  return {std::move(bundle), std::move(name), pid};
}

sc::Window window(std::uint32_t id, const sc::RunningApplication& owner, std::string title, double width,
                  double height) {
  sc::Window w;
  w.window_id = id;
  w.title = std::move(title);
  w.frame = {10, 10, width, height};
  w.on_screen = true;
  w.owning_application = owner;
  return w;
}

const sc::RunningApplication kZoom = app(100, "us.zoom.xos", "zoom");
const sc::RunningApplication kChrome = app(200, "com.google.Chrome", "Google-chrome");
const sc::RunningApplication kEditor = app(300, "org.example.Editor", "Editor");

// A frame whose "pixels" are the lines the fake recogniser reads from it; a
// text that starts with '!' is a recognition failure with the rest as text,
// one that starts with '#' makes the recogniser throw the rest.
sc::PixelBuffer text_frame(const std::string& text) {
  return {1, 1, 4, std::vector<std::uint8_t>(text.begin(), text.end())};
}

class AllowAll final : public permissions::Permissions {
 public:
  explicit AllowAll(bool allowed) : allowed_(allowed) {}
  bool preflight_screen_capture() override { return allowed_; }
  void request_screen_capture() override {}
  permissions::MicrophoneStatus microphone_status() override {
    return permissions::MicrophoneStatus::Granted;
  }

 private:
  bool allowed_;
};

struct Report {
  std::optional<std::string> label;
  std::vector<std::string> names;
  bool operator==(const Report&) const = default;
};

void PrintTo(const Report& r, std::ostream* out) {
  *out << (r.label ? *r.label : "(none)") << " [";
  for (const auto& n : r.names) *out << n << ";";
  *out << "]";
}

// Everything the names thread tells the outside world.
class Watch {
 public:
  explicit Watch(bool allowed = true) : permissions_(std::make_shared<AllowAll>(allowed)) {}

  screen_text::Platform platform() {
    screen_text::Platform p;
    p.permissions = permissions_;
    p.service = service;
    auto recognised = recognised_;
    p.make_recogniser = [recognised] {
      return std::make_unique<textrecognition::FakeRecogniser>(
          [recognised](const sc::PixelBuffer& frame) -> Result<std::vector<textrecognition::Line>> {
            ++*recognised;
            const std::string text(frame.pixels.begin(), frame.pixels.end());
            if (!text.empty() && text[0] == '!') return err(text.substr(1));
            if (!text.empty() && text[0] == '#') throw std::runtime_error(text.substr(1));
            std::vector<textrecognition::Line> lines;
            std::size_t start = 0;
            while (start <= text.size()) {
              const std::size_t end = std::min(text.find('\n', start), text.size());
              lines.push_back({text.substr(start, end - start), 0.9f});
              start = end + 1;
            }
            return lines;
          });
    };
    p.diagnose = [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(mu_);
      diagnostics_.push_back(line);
    };
    p.own_process_id = kOwnPid;
    p.scan_interval = 40ms;
    p.frame_wait = 10ms;
    return p;
  }

  NamesCallback callback() {
    return
        [this, alive = alive_](std::optional<std::string_view> label, const std::vector<std::string>& names) {
          std::lock_guard<std::mutex> hold(mu_);
          reports_.push_back({label ? std::optional<std::string>(*label) : std::nullopt, names});
          changed_.notify_all();
        };
  }

  void start() {
    auto started = watch_names(callback(), platform());
    ASSERT_TRUE(started.ok()) << started.error();
    watcher.emplace(std::move(*started));
  }

  // Starts with one meeting window on screen and waits for its capture.
  void start_capturing(const sc::Window& meeting) {
    service->set({{}, {meeting}, {*meeting.owning_application}});
    start();
    ASSERT_TRUE(until([&] { return service->running() == 1; }));
  }

  template <class F>
  bool until(F done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // Waits until the service has been asked `more` more times for its content.
  bool scans(int more) {
    const int target = service->scans() + more;
    return until([&] { return service->scans() >= target; });
  }
  std::vector<Report> reports() {
    std::lock_guard<std::mutex> hold(mu_);
    return reports_;
  }
  std::vector<std::string> diagnostics() {
    std::lock_guard<std::mutex> hold(mu_);
    return diagnostics_;
  }
  bool callback_alive() const { return alive_.use_count() > 1; }
  int recognised() const { return *recognised_; }
  // Hands one frame to a running capture, whose slot is empty between
  // feeds, and waits until the recogniser has read it.
  bool feed(const std::string& text) {
    const int target = recognised() + 1;
    service->push(text_frame(text));
    return until([&] { return recognised() >= target; });
  }

  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::optional<NameWatcher> watcher;

 private:
  std::shared_ptr<AllowAll> permissions_;
  std::shared_ptr<std::atomic<int>> recognised_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
  std::vector<std::string> diagnostics_;
};

std::uint32_t captured_window(const FakeService::Created& stream) {
  return std::get<sc::Window>(stream.filter.target).window_id;
}

TEST(WatchNames, RefusesWithoutScreenCapturePermission) {
  Watch watch(false);
  auto started = watch_names(watch.callback(), watch.platform());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Reading names from the meeting window needs the Screen Recording permission");
  EXPECT_FALSE(watch.callback_alive());
  EXPECT_EQ(watch.service->scans(), 0);
}

TEST(WatchNames, ReportsOnceAtTheStartAndThenOnlyOnChanges) {
  Watch watch;
  watch.start();
  ASSERT_TRUE(watch.until([&] { return !watch.reports().empty(); }));
  ASSERT_TRUE(watch.scans(5));
  EXPECT_EQ(watch.reports(), (std::vector<Report>{{std::nullopt, {}}}));
  watch.watcher.reset();
  EXPECT_FALSE(watch.callback_alive());
  const int scans = watch.service->scans();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(watch.service->scans(), scans);
}

TEST(WatchNames, AFailingWindowListCountsAsNoWindow) {
  Watch watch;
  watch.service->set({{}, {window(1, kZoom, "Zoom", 800, 600)}, {kZoom}});
  watch.service->fail(FakeService::content_fails());
  watch.start();
  ASSERT_TRUE(watch.scans(3));
  EXPECT_EQ(watch.reports(), (std::vector<Report>{{std::nullopt, {}}}));
  EXPECT_TRUE(watch.service->streams().empty());
  EXPECT_TRUE(watch.diagnostics().empty());
}

struct ChoiceCase {
  const char* name;
  std::vector<sc::Window> windows;
  std::uint32_t chosen;  // 0: none
};

TEST(WatchNames, ChoosesTheLargestMeetingWindow) {
  const auto with = [](sc::Window w, auto change) {
    change(w);
    return w;
  };
  const sc::RunningApplication own = app(kOwnPid, "us.zoom.xos", "zoom");
  const sc::RunningApplication unlisted = app(999, "us.zoom.xos", "zoom");
  const std::vector<ChoiceCase> cases = {
      {"off screen",
       {with(window(1, kZoom, "", 2000, 1000), [](auto& w) { w.on_screen = false; }),
        window(2, kZoom, "", 800, 600)},
       2},
      {"not a normal layer",
       {with(window(1, kZoom, "", 2000, 1000), [](auto& w) { w.window_layer = 3; }),
        window(2, kZoom, "", 800, 600)},
       2},
      {"too narrow", {window(1, kZoom, "", 399, 1000), window(2, kZoom, "", 400, 300)}, 2},
      {"too low", {window(1, kZoom, "", 1000, 299), window(2, kZoom, "", 400, 300)}, 2},
      {"no application",
       {with(window(1, kZoom, "", 2000, 1000), [](auto& w) { w.owning_application.reset(); }),
        window(2, kZoom, "", 800, 600)},
       2},
      {"application not listed", {window(1, unlisted, "", 2000, 1000), window(2, kZoom, "", 800, 600)}, 2},
      {"this process", {window(1, own, "Meet - abc", 2000, 1000), window(2, kZoom, "", 800, 600)}, 2},
      {"not a meeting", {window(1, kEditor, "Google Meet", 2000, 1000), window(2, kZoom, "", 800, 600)}, 2},
      {"equal areas: the later", {window(1, kZoom, "", 800, 600), window(2, kZoom, "", 600, 800)}, 2},
      {"browser meeting larger",
       {window(1, kZoom, "", 800, 600), window(2, kChrome, "Meet - abc", 1200, 800)},
       2},
      {"native meeting larger",
       {window(1, kZoom, "", 1300, 800), window(2, kChrome, "Meet - abc", 1200, 800)},
       1},
      {"none", {window(1, kChrome, "Inbox", 1300, 800), window(2, kEditor, "", 1200, 800)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watch watch;
    watch.service->set({{}, c.windows, {kZoom, kChrome, kEditor, own}});
    watch.start();
    ASSERT_TRUE(watch.scans(2));
    const auto streams = watch.service->streams();
    if (c.chosen == 0) {
      EXPECT_TRUE(streams.empty());
      continue;
    }
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(captured_window(streams[0]), c.chosen);
    EXPECT_TRUE(streams[0].running);
  }
}

TEST(CaptureSize, TwiceThePointsUpTo2880PixelsWide) {
  using screen_text::capture_size;
  EXPECT_EQ(capture_size(1000, 700), std::make_pair(2000u, 1400u));
  EXPECT_EQ(capture_size(1800, 1000), std::make_pair(2880u, 1600u));
  EXPECT_EQ(capture_size(1440, 900), std::make_pair(2880u, 1800u));
  EXPECT_EQ(capture_size(2000, 1001), std::make_pair(2880u, 1441u));  // 1441.44
  EXPECT_EQ(capture_size(1920, 1081), std::make_pair(2880u, 1622u));  // 1621.5, away from zero
}

TEST(WatchNames, CapturesTheWindowAsBgraEveryTwoSecondsWithoutCursor) {
  Watch watch;
  ASSERT_NO_FATAL_FAILURE(watch.start_capturing(window(7, kZoom, "Zoom Meeting", 1000, 700)));
  const auto config = watch.service->streams()[0].config;
  EXPECT_EQ(config.width, 2000u);
  EXPECT_EQ(config.height, 1400u);
  EXPECT_EQ(config.pixel_format, sc::kPixelFormatBGRA);
  EXPECT_FALSE(config.shows_cursor);
  EXPECT_EQ(config.minimum_frame_interval, std::chrono::duration<double>(2.0));
  ASSERT_TRUE(watch.until([&] { return !watch.reports().empty(); }));
  EXPECT_EQ(watch.reports()[0], (Report{"Zoom", {}}));
}

TEST(WatchNames, KeepsTheCaptureWithinFortyPointsOfResize) {
  Watch watch;
  ASSERT_NO_FATAL_FAILURE(watch.start_capturing(window(7, kZoom, "", 1000, 700)));
  auto moved = window(7, kZoom, "", 1039, 661);
  moved.frame.x = 300;
  watch.service->set({{}, {moved}, {kZoom}});
  ASSERT_TRUE(watch.scans(3));
  EXPECT_EQ(watch.service->streams().size(), 1u);
  watch.service->set({{}, {window(7, kZoom, "", 1000, 740)}, {kZoom}});
  // The new stream is listed once made, and runs once the names thread has
  // started it: a moment later on a busy machine.
  ASSERT_TRUE(watch.until([&] {
    const auto streams = watch.service->streams();
    return streams.size() == 2 && streams[1].running;
  }));
  const auto streams = watch.service->streams();
  EXPECT_TRUE(streams[0].stopped);
  EXPECT_EQ(streams[1].config.height, 1480u);
}

TEST(WatchNames, KeepsTheLabelOfACaptureUntilItRestarts) {
  Watch watch;
  watch.service->set({{}, {window(7, kChrome, "Meet - abc", 1000, 700)}, {kChrome}});
  watch.start();
  ASSERT_TRUE(watch.until([&] { return !watch.reports().empty(); }));
  watch.service->set({{}, {window(7, kChrome, "Standup | Microsoft Teams", 1010, 700)}, {kChrome}});
  ASSERT_TRUE(watch.scans(3));
  EXPECT_EQ(watch.reports(), (std::vector<Report>{{"Meet", {}}}));
  watch.service->set({{}, {window(7, kChrome, "Standup | Microsoft Teams", 1100, 700)}, {kChrome}});
  ASSERT_TRUE(watch.until([&] { return watch.reports().size() == 2; }));
  EXPECT_EQ(watch.reports()[1], (Report{"Teams", {}}));
}

TEST(WatchNames, ReportsNamesSeenInTwoFramesAndKeepsThemWhenTheWindowCloses) {
  Watch watch;
  ASSERT_NO_FATAL_FAILURE(watch.start_capturing(window(7, kZoom, "", 1000, 700)));
  ASSERT_TRUE(watch.feed("Anna Smith (Host)\nShare Screen\nBob Brown"));
  ASSERT_TRUE(watch.feed("Anna Smith\nChat"));
  ASSERT_TRUE(watch.until([&] { return watch.reports().size() == 2; }));
  EXPECT_EQ(watch.reports()[1], (Report{"Zoom", {"Anna Smith"}}));

  watch.service->set({});
  ASSERT_TRUE(watch.until([&] { return watch.reports().size() == 3; }));
  EXPECT_EQ(watch.reports()[2], (Report{std::nullopt, {"Anna Smith"}}));
  EXPECT_EQ(watch.service->running(), 0);
  EXPECT_TRUE(watch.service->streams()[0].stopped);
}

TEST(WatchNames, ARecognitionFailureWritesOneLineAndCountsNoPass) {
  Watch watch;
  ASSERT_NO_FATAL_FAILURE(watch.start_capturing(window(7, kZoom, "", 1000, 700)));
  ASSERT_TRUE(watch.feed("Anna Smith"));
  ASSERT_TRUE(watch.feed("!Vision: request list"));
  ASSERT_TRUE(watch.until([&] { return !watch.diagnostics().empty(); }));
  EXPECT_EQ(watch.diagnostics(), std::vector<std::string>{"[plinthora-desktop] names: Vision: request list"});
  EXPECT_EQ(watch.reports(), (std::vector<Report>{{"Zoom", {}}}));
  ASSERT_TRUE(watch.feed("Anna Smith"));
  ASSERT_TRUE(watch.until([&] { return watch.reports().size() == 2; }));
  EXPECT_EQ(watch.reports()[1], (Report{"Zoom", {"Anna Smith"}}));
}

// A names thread that an exception ends says why; the next start watches
// again.
TEST(WatchNames, AThreadEndedByAnExceptionWritesOneLineAndCanStartAgain) {
  Watch watch;
  ASSERT_NO_FATAL_FAILURE(watch.start_capturing(window(7, kZoom, "", 1000, 700)));
  ASSERT_TRUE(watch.feed("#recogniser broke"));
  ASSERT_TRUE(watch.until([&] { return !watch.diagnostics().empty(); }));
  EXPECT_EQ(
      watch.diagnostics(),
      std::vector<std::string>{"[plinthora-desktop] names: thread ended by an exception: recogniser broke"});
  watch.watcher.reset();
  EXPECT_EQ(watch.service->running(), 0);

  ASSERT_NO_FATAL_FAILURE(watch.start());
  ASSERT_TRUE(watch.until([&] { return watch.service->running() == 1; }));
  ASSERT_TRUE(watch.feed("Anna Smith"));
  ASSERT_TRUE(watch.feed("Anna Smith"));
  ASSERT_TRUE(
      watch.until([&] { return watch.reports().back().names == std::vector<std::string>{"Anna Smith"}; }));
}

TEST(WatchNames, ACaptureThatCannotStartWritesOneLinePerAttempt) {
  struct Case {
    const char* name;
    FakeService::Failures failures;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"create", FakeService::step_fails(&FakeService::Failures::create, {"create stream", "no"}),
       "[plinthora-desktop] names: cannot capture the Zoom window: create stream: no"},
      {"add", FakeService::step_fails(&FakeService::Failures::add, {"add stream output", ""}),
       "[plinthora-desktop] names: cannot capture the Zoom window: add stream output"},
      {"start", FakeService::step_fails(&FakeService::Failures::start, {"start", "boom"}),
       "[plinthora-desktop] names: cannot capture the Zoom window: start: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watch watch;
    watch.service->set({{}, {window(7, kZoom, "", 1000, 700)}, {kZoom}});
    watch.service->fail(c.failures);
    watch.start();
    ASSERT_TRUE(watch.until([&] { return watch.diagnostics().size() >= 2; }));
    EXPECT_EQ(watch.diagnostics()[0], c.line);
    EXPECT_EQ(watch.service->running(), 0);
    EXPECT_EQ(watch.reports(), (std::vector<Report>{{std::nullopt, {}}}));
  }
}

TEST(WatchNames, ReleaseStopsTheCaptureBeforeItReturns) {
  Watch watch;
  watch.service->set({{}, {window(7, kZoom, "", 1000, 700)}, {kZoom}});
  watch.service->fail(FakeService::step_fails(&FakeService::Failures::stop, {"stop", "ignored"}));
  watch.start();
  ASSERT_TRUE(watch.until([&] { return watch.service->running() == 1; }));
  watch.watcher.reset();
  EXPECT_EQ(watch.service->running(), 0);
  EXPECT_TRUE(watch.service->streams()[0].stopped);
  EXPECT_TRUE(watch.service->streams()[0].destroyed);
  EXPECT_FALSE(watch.callback_alive());
  const auto reports = watch.reports().size();
  watch.service->push(text_frame("Anna Smith"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(watch.reports().size(), reports);
}

TEST(Frames, OneWaitingFrameAndNoReplacement) {
  auto [sender, receiver] = screen_text::frame_channel();
  screen_text::Frames frames(std::move(sender));
  const auto frame = [](std::uint8_t tag) {
    sc::SampleBuffer b;
    b.pixel_buffer = std::make_shared<const sc::PixelBuffer>(sc::PixelBuffer{1, 1, 4, {tag, 0, 0, 0}});
    return b;
  };
  using Status = screen_text::FrameReceiver::Status;
  frames.did_output_sample_buffer(frame(1), sc::OutputType::Audio);
  frames.did_output_sample_buffer(sc::SampleBuffer{}, sc::OutputType::Screen);
  EXPECT_EQ(receiver.receive(1ms).first, Status::Timeout);
  frames.did_output_sample_buffer(frame(2), sc::OutputType::Screen);
  frames.did_output_sample_buffer(frame(3), sc::OutputType::Screen);
  auto [status, got] = receiver.receive(1ms);
  ASSERT_EQ(status, Status::Frame);
  EXPECT_EQ(got->pixels[0], 2);
  EXPECT_EQ(receiver.receive(1ms).first, Status::Timeout);
}

TEST(Frames, AWaitingFrameIsReadBeforeTheSenderIsSeenGone) {
  auto [sender, receiver] = screen_text::frame_channel();
  {
    screen_text::FrameSender gone = std::move(sender);
    EXPECT_TRUE(gone.try_send(std::make_shared<const sc::PixelBuffer>()));
  }
  using Status = screen_text::FrameReceiver::Status;
  EXPECT_EQ(receiver.receive(1ms).first, Status::Frame);
  EXPECT_EQ(receiver.receive(1ms).first, Status::Disconnected);
}

TEST(Frames, NothingIsSentOnceTheReceiverIsGone) {
  auto channel = std::make_optional(screen_text::frame_channel());
  screen_text::FrameSender sender = std::move(channel->first);
  channel.reset();
  EXPECT_FALSE(sender.try_send(std::make_shared<const sc::PixelBuffer>()));
}

}  // namespace
}  // namespace plinthora::capture
