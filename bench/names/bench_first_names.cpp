// How soon the names watch reads a browser window that already shows a
// meeting: from the start of a window stream to its first frame with
// content, and from the start of a watch to its first names. The window is
// a real Chromium window under Xvfb showing the gallery-light scene, with a
// window manager that does not composite (openbox) and with none at all.
// Every stream and every watch starts afresh, as when the watcher moves to
// another window.
//
// Usage: bench_first_names [runs]   (default 5 streams and 5 watches each)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/support/browser_scene.hpp"
#include "../../tests/support/x_server.hpp"
#include "names/watcher.hpp"
#include "scene_set.hpp"
#include "screencapture/x11_service.hpp"

namespace {

using namespace plinthora;
namespace sc = screencapture;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Times {
  std::vector<double> ms;
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// A frame of one colour is a window that has not drawn into its capture.
bool flat(const sc::PixelBuffer& frame) {
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* row = frame.pixels.data() + std::size_t{frame.bytes_per_row} * y;
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      if (std::memcmp(row + 4 * x, frame.pixels.data(), 4) != 0) return false;
    }
  }
  return true;
}

std::optional<sc::Window> meeting_window(sc::Service& service) {
  auto content = service.shareable_content();
  if (!content.ok()) return std::nullopt;
  for (const sc::Window& w : content->windows) {
    if (w.on_screen && w.title && w.title->starts_with("Meet - ")) return w;
  }
  return std::nullopt;
}

// Every frame a stream hands on, with when it came and whether it was flat.
class Arrivals final : public sc::StreamOutputHandler {
 public:
  void did_output_sample_buffer(sc::SampleBuffer buffer, sc::OutputType) override {
    const auto now = Clock::now();
    const bool one_colour = flat(*buffer.pixel_buffer);
    std::lock_guard<std::mutex> hold(mu);
    frames.push_back({now, one_colour});
    changed.notify_all();
  }
  struct Arrival {
    Clock::time_point at;
    bool flat;
  };
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Arrival> frames;
};

// Streams as the names thread asks for them, one after another.
void measure_frames(sc::Service& service, const sc::Window& window, int runs) {
  Times first, content;
  int flat_first = 0, without_content = 0;
  for (int run = 0; run < runs; ++run) {
    sc::StreamConfiguration config;
    std::tie(config.width, config.height) =
        capture::screen_text::capture_size(window.frame.width, window.frame.height);
    config.pixel_format = sc::kPixelFormatBGRA;
    config.shows_cursor = false;
    config.minimum_frame_interval = 2s;  // the names thread's
    auto stream = service.create_stream(sc::ContentFilter{window}, config);
    auto arrivals = std::make_shared<Arrivals>();
    if (!stream.ok() || !(*stream)->add_stream_output(arrivals, sc::OutputType::Screen).ok()) {
      std::printf("the stream could not be made\n");
      return;
    }
    const auto start = Clock::now();
    if (!(*stream)->start_capture().ok()) {
      std::printf("the stream did not start\n");
      return;
    }
    {
      std::unique_lock<std::mutex> hold(arrivals->mu);
      arrivals->changed.wait_for(hold, 10s, [&] {
        return std::any_of(arrivals->frames.begin(), arrivals->frames.end(),
                           [](const auto& a) { return !a.flat; });
      });
      if (!arrivals->frames.empty()) {
        first.ms.push_back(ms_between(start, arrivals->frames.front().at));
        flat_first += arrivals->frames.front().flat ? 1 : 0;
      }
      const auto drawn = std::find_if(arrivals->frames.begin(), arrivals->frames.end(),
                                      [](const auto& a) { return !a.flat; });
      if (drawn != arrivals->frames.end()) {
        content.ms.push_back(ms_between(start, drawn->at));
      } else {
        ++without_content;
      }
    }
    (void)(*stream)->stop_capture();
  }
  std::printf(
      "  first frame: median %.0f ms, worst %.0f ms after the stream started; one flat colour in %d of %d\n",
      first.median(), first.worst(), flat_first, runs);
  std::printf(
      "  first frame with content: median %.0f ms, worst %.0f ms (%d of %d streams had none within 10 s)\n",
      content.median(), content.worst(), without_content, runs);
}

// Watches as names_start starts them, one after another.
void measure_names(int runs) {
  Times names;
  int without = 0;
  std::size_t read = 0;
  for (int run = 0; run < runs; ++run) {
    std::mutex mu;
    std::condition_variable changed;
    std::optional<Clock::time_point> named;
    std::size_t count = 0;
    const auto start = Clock::now();
    auto watch =
        capture::watch_names([&](std::optional<std::string_view>, const std::vector<std::string>& got) {
          std::lock_guard<std::mutex> hold(mu);
          if (named || got.empty()) return;
          named = Clock::now();
          count = got.size();
          changed.notify_all();
        });
    if (!watch.ok()) {
      std::printf("the watch did not start: %s\n", watch.error().c_str());
      return;
    }
    {
      std::unique_lock<std::mutex> hold(mu);
      changed.wait_for(hold, 20s, [&] { return named.has_value(); });
      if (named) {
        names.ms.push_back(ms_between(start, *named));
        read = std::max(read, count);
      } else {
        ++without;
      }
    }
  }
  std::printf(
      "  first names: median %.2f s, worst %.2f s after the watch started, with up to %zu names in the first "
      "report (%d of %d "
      "watches read none within 20 s; target at most 3 s)\n",
      names.median() / 1000, names.worst() / 1000, read, without, runs);
}

bool run_on(bool window_manager, int runs) {
  testing::XServer server(window_manager);
  std::printf("%s:\n", window_manager ? "Xvfb with openbox" : "Xvfb alone");
  const auto page = bench::meeting_page(testing::scene_dir() / "gallery-light.html", "Meet - Weekly planning",
                                        server.scratch());
  if (page.empty()) {
    std::printf("  the scene has no <head>\n");
    return false;
  }
  testing::Child browser(bench::browser_window(server.scratch() / "profile", 1440, 900, 1, page),
                         server.scratch() / "chromium.log");
  const auto service = sc::window_service();
  std::optional<sc::Window> window;
  if (!testing::wait_until([&] { return (window = meeting_window(*service)).has_value(); }, 60s)) {
    std::printf("  no Chromium window showed the meeting within 60 s\n");
    return false;
  }
  // Long enough for the page to have drawn: the window already shows the
  // meeting when the measurements start.
  std::this_thread::sleep_for(3s);
  measure_frames(*service, *window, runs);
  measure_names(runs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  bool ok = true;
  for (const bool window_manager : {true, false}) ok = run_on(window_manager, runs) && ok;
  return ok ? 0 : 1;
}
