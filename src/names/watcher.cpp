#include "names/watcher.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "names/frames.hpp"
#include "names/meeting_app.hpp"
#include "names/screen_text.hpp"
#include "names/tally.hpp"
#include "screencapture/x11_service.hpp"

namespace plinthora::capture {

namespace screen_text {
namespace {

namespace sc = screencapture;

constexpr double kMinWidth = 400, kMinHeight = 300;
constexpr double kSizeTolerance = 40;
constexpr double kMaxCaptureWidth = 2880, kMaxScale = 2.0;
constexpr std::chrono::seconds kFrameInterval{2};
constexpr const char* kPrefix = "[plinthora-desktop] names: ";

struct WindowCapture {
  std::string_view label;
  std::unique_ptr<sc::Stream> stream;
  double width = 0, height = 0;
  std::uint32_t window_id = 0;
};

struct Candidate {
  const sc::Window* window;
  std::string_view label;
};

// The meeting window with the largest area; on equal areas the later one.
std::optional<Candidate> choose(const sc::ShareableContent& content, std::int32_t own_pid) {
  std::optional<Candidate> best;
  for (const sc::Window& window : content.windows) {
    if (!window.on_screen || window.window_layer != 0 || window.frame.width < kMinWidth ||
        window.frame.height < kMinHeight || !window.owning_application) {
      continue;
    }
    const auto app =
        std::find_if(content.applications.begin(), content.applications.end(),
                     [&](const auto& a) { return a.process_id == window.owning_application->process_id; });
    if (app == content.applications.end() || app->process_id == own_pid) continue;
    const auto label =
        names::meeting_app(app->bundle_identifier, app->application_name, window.title.value_or(""));
    if (!label) continue;
    const double area = window.frame.width * window.frame.height;
    if (!best || area >= best->window->frame.width * best->window->frame.height)
      best = Candidate{&window, *label};
  }
  return best;
}

void stop_quietly(std::optional<WindowCapture>& capture) {
  if (!capture) return;
  (void)capture->stream->stop_capture();
  capture.reset();
}

class NamesThread {
 public:
  NamesThread(std::shared_ptr<std::atomic<bool>> stop, NamesCallback callback, Platform platform)
      : stop_(std::move(stop)),
        callback_(std::move(callback)),
        platform_(std::move(platform)),
        recogniser_(platform_.make_recogniser()) {}

  void run() {
    while (!stop_->load(std::memory_order_acquire)) iteration();
    stop_quietly(capture_);
    receiver_.reset();
  }

 private:
  void iteration() {
    bool changed = false;
    const auto now = std::chrono::steady_clock::now();
    bool wait_for_frame = true;
    if (!last_scan_ || now - *last_scan_ >= platform_.scan_interval) {
      last_scan_ = now;
      wait_for_frame = scan();
    }
    if (wait_for_frame) {
      changed = wait_and_read();
    } else {
      std::this_thread::sleep_for(platform_.frame_wait);
    }
    report(changed);
  }

  // False when no meeting window was found.
  bool scan() {
    auto content = platform_.service->shareable_content();
    const std::optional<Candidate> chosen =
        content.ok() ? choose(*content, platform_.own_process_id) : std::nullopt;
    if (!chosen) {
      stop_quietly(capture_);
      receiver_.reset();
      return false;
    }
    const sc::Rect& frame = chosen->window->frame;
    if (capture_ && capture_->window_id == chosen->window->window_id &&
        std::abs(capture_->width - frame.width) < kSizeTolerance &&
        std::abs(capture_->height - frame.height) < kSizeTolerance) {
      return true;
    }
    stop_quietly(capture_);
    start_capture(*content, *chosen);
    return true;
  }

  void start_capture(const sc::ShareableContent& content, const Candidate& chosen) {
    auto [sender, receiver] = frame_channel();
    const auto failed = [&](const std::string& why) {
      platform_.diagnose(std::string(kPrefix) + "cannot capture the " + std::string(chosen.label) +
                         " window: " + why);
    };
    const auto window =
        std::find_if(content.windows.begin(), content.windows.end(),
                     [&](const sc::Window& w) { return w.window_id == chosen.window->window_id; });
    if (window == content.windows.end()) return failed("meeting window closed");

    sc::StreamConfiguration config;
    std::tie(config.width, config.height) = capture_size(window->frame.width, window->frame.height);
    config.pixel_format = sc::kPixelFormatBGRA;
    config.shows_cursor = false;
    config.minimum_frame_interval = kFrameInterval;
    auto stream = platform_.service->create_stream(sc::ContentFilter{*window}, config);
    if (!stream.ok()) return failed(stream.error().debug());
    auto handler = std::make_shared<Frames>(std::move(sender));
    if (auto added = (*stream)->add_stream_output(handler, sc::OutputType::Screen); !added.ok()) {
      return failed(added.error().debug());
    }
    if (auto started = (*stream)->start_capture(); !started.ok()) return failed(started.error().debug());
    capture_ = WindowCapture{chosen.label, std::move(*stream), window->frame.width, window->frame.height,
                             window->window_id};
    receiver_.reset();
    receiver_.emplace(std::move(receiver));
  }

  // Whether this iteration's pass changed the confirmed names.
  bool wait_and_read() {
    if (!receiver_) {
      std::this_thread::sleep_for(platform_.frame_wait);
      return false;
    }
    auto [status, frame] = receiver_->receive(platform_.frame_wait);
    if (status == FrameReceiver::Status::Disconnected) std::this_thread::sleep_for(platform_.frame_wait);
    if (status != FrameReceiver::Status::Frame) return false;
    auto lines = recogniser_->recognise(*frame);
    frame.reset();
    if (!lines.ok()) {
      platform_.diagnose(kPrefix + lines.error());
      return false;
    }
    return tally_.observe(confident(*lines));
  }

  void report(bool changed) {
    const std::optional<std::string_view> label =
        capture_ ? std::optional<std::string_view>(capture_->label) : std::nullopt;
    if (reported_ && reported_label_ == label && !changed) return;
    std::vector<std::string> names = tally_.confirmed();
    callback_(label, names);
    reported_ = true;
    reported_label_ = label;
  }

  std::shared_ptr<std::atomic<bool>> stop_;
  NamesCallback callback_;
  Platform platform_;
  std::unique_ptr<textrecognition::Recogniser> recogniser_;
  names::NameTally tally_;
  std::optional<WindowCapture> capture_;
  std::optional<FrameReceiver> receiver_;
  std::optional<std::chrono::steady_clock::time_point> last_scan_;
  bool reported_ = false;
  std::optional<std::string_view> reported_label_;
};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> capture_size(double width, double height) {
  const double scale = std::min(kMaxCaptureWidth / width, kMaxScale);
  return {static_cast<std::uint32_t>(std::lround(width * scale)),
          static_cast<std::uint32_t>(std::lround(height * scale))};
}

Platform system_platform() {
  Platform platform;
  platform.permissions = permissions::system_permissions();
  platform.service = screencapture::window_service();
  platform.make_recogniser = textrecognition::system_recogniser;
  platform.diagnose = [](const std::string& line) {
    const std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
  };
  platform.own_process_id = static_cast<std::int32_t>(::getpid());
  return platform;
}

void run(std::shared_ptr<std::atomic<bool>> stop, NamesCallback callback, Platform platform) {
  NamesThread(std::move(stop), std::move(callback), std::move(platform)).run();
}

void run(std::shared_ptr<std::atomic<bool>> stop, NamesCallback callback) {
  run(std::move(stop), std::move(callback), system_platform());
}

}  // namespace screen_text

class WatcherStarter {
 public:
  static Result<NameWatcher> start(NamesCallback callback, screen_text::Platform platform) {
    if (!platform.permissions->preflight_screen_capture()) {
      return err("Reading names from the meeting window needs the Screen Recording permission");
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread thread([stop, callback = std::move(callback), platform = std::move(platform)]() mutable {
        pthread_setname_np(pthread_self(), "plinthora-names");
        // A thread that fails ends with one line, so that names that stop
        // coming have a reason somewhere; the watcher's release only joins it.
        const std::function<void(const std::string&)> diagnose = platform.diagnose;
        auto failed = [&diagnose](const std::string& why) {
          try {
            if (diagnose) diagnose(screen_text::kPrefix + ("thread ended by an exception: " + why));
          } catch (...) {
          }
        };
        try {
          screen_text::run(stop, std::move(callback), std::move(platform));
        } catch (const std::exception& e) {
          failed(e.what());
        } catch (...) {
          failed("unknown exception");
        }
      });
      return NameWatcher(std::move(stop), std::move(thread));
    } catch (const std::system_error& e) {
      return err(e.code().message());
    }
  }
};

NameWatcher::NameWatcher(std::shared_ptr<std::atomic<bool>> stop, std::thread handle)
    : stop_(std::move(stop)), handle_(std::move(handle)) {}

NameWatcher& NameWatcher::operator=(NameWatcher&& other) noexcept {
  if (this != &other) {
    release();
    stop_ = std::move(other.stop_);
    handle_ = std::move(other.handle_);
    other.handle_.reset();
  }
  return *this;
}

NameWatcher::~NameWatcher() { release(); }

void NameWatcher::release() {
  if (stop_) stop_->store(true, std::memory_order_release);
  std::optional<std::thread> handle = std::move(handle_);
  handle_.reset();
  if (handle && handle->joinable()) handle->join();
}

Result<NameWatcher> watch_names(NamesCallback callback, screen_text::Platform platform) {
  return WatcherStarter::start(std::move(callback), std::move(platform));
}

Result<NameWatcher> watch_names(NamesCallback callback) {
  return watch_names(std::move(callback), screen_text::system_platform());
}

}  // namespace plinthora::capture
