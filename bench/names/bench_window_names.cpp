// Names read through the program's own names watch from real Chromium
// windows: each scene of tests/scenes is shown in a browser window on a
// private Xvfb display (no compositing window manager) in windows of
// 1280, 1440, 1920 and 2560 points at scale 1 and 1440 at scale 2, and a
// fresh watch, as names_start starts one, captures and reads it for a few
// seconds. The names it last reported are compared with the scene's
// expected names. Where bench_names feeds screenshots through the capture,
// this goes through the X11 capture itself, the window's own pixels and
// the names thread's timing.
//
//   bench_window_names [--all] [--seconds N] [SCENE...]
//
// SCENE is a scene's file name without .html. Without one it reads the
// scenes tests/scenes/held-out.txt holds out of the model's training, or
// with --all every scene. Each scene takes N seconds (default 10) per
// window, so the held-out scenes take some 20 minutes and all of them 45.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
using bench::Score;
using namespace std::chrono_literals;

bool shows(sc::Service& service, const std::string& title) {
  auto content = service.shareable_content();
  if (!content.ok()) return false;
  return std::any_of(content->windows.begin(), content->windows.end(), [&](const sc::Window& w) {
    // The browser adds its own name after the page's title.
    return w.on_screen && w.title && (*w.title == title || w.title->starts_with(title + " - "));
  });
}

// The names a fresh watch last reported after `seconds`.
std::optional<std::vector<std::string>> watch_for(std::chrono::seconds seconds) {
  std::mutex mu;
  std::vector<std::string> last;
  auto watch =
      capture::watch_names([&](std::optional<std::string_view>, const std::vector<std::string>& got) {
        std::lock_guard<std::mutex> hold(mu);
        last = got;
      });
  if (!watch.ok()) {
    std::printf("the watch did not start: %s\n", watch.error().c_str());
    return std::nullopt;
  }
  std::this_thread::sleep_for(seconds);
  { auto stopped = std::move(*watch); }
  std::lock_guard<std::mutex> hold(mu);
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  bool all = false;
  auto seconds = 10s;
  std::set<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all") == 0) {
      all = true;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::chrono::seconds(std::max(2, std::atoi(argv[++i])));
    } else {
      wanted.insert(argv[i]);
    }
  }
  std::vector<bench::Page> pages;
  for (bench::Page& page : bench::scene_pages()) {
    const bool named = wanted.empty() ? all || page.held_out : wanted.count(page.path.stem().string()) > 0;
    if (named) pages.push_back(std::move(page));
  }
  if (pages.empty()) {
    std::fprintf(stderr, "bench_window_names: no scene of tests/scenes matches\n");
    return 2;
  }
  std::printf("Names the program's watch confirmed from real Chromium windows under Xvfb, %lld s a scene\n",
              static_cast<long long>(seconds.count()));
  std::printf("%-22s %-14s %10s %7s  %s\n", "scene", "window", "confirmed", "foreign",
              "missed (-) and foreign (+)");
  std::map<std::pair<bool, std::size_t>, Score> totals;
  bool ok = true;
  for (std::size_t w = 0; w < bench::kWindowCount; ++w) {
    const bench::WindowSize& size = bench::kWindows[w];
    const int pixel_width = size.width * size.scale, pixel_height = size.height * size.scale;
    testing::XServer server(false, std::to_string(std::max(2560, pixel_width)) + "x" +
                                       std::to_string(std::max(1440, pixel_height)) + "x24");
    const auto service = sc::window_service();
    std::optional<testing::Child> browser;
    for (const bench::Page& page : pages) {
      const std::string title = "Meet - " + page.path.stem().string();
      const auto html = bench::meeting_page(page.path, title, server.scratch());
      if (html.empty()) continue;
      const auto open =
          bench::browser_window(server.scratch() / "profile", size.width, size.height, size.scale, html);
      // The first page starts the browser; the next ones go to it as new
      // tabs of its one window, as a user opening another meeting.
      if (!browser) {
        browser.emplace(open, server.scratch() / "chromium.log");
      } else {
        testing::run_program(open);
      }
      if (!testing::wait_until([&] { return shows(*service, title); }, 60s)) {
        std::printf("%-22s %-14s no window showed it within 60 s\n", page.path.stem().c_str(),
                    size.name().c_str());
        ok = false;
        continue;
      }
      // The window has drawn the page before the watch starts, as when a
      // meeting is already on screen.
      std::this_thread::sleep_for(1500ms);
      const auto confirmed = watch_for(seconds);
      if (!confirmed) return 1;
      Score score;
      const std::string notes = score.add(page.truth, *confirmed);
      totals[{page.held_out, w}].add(score);
      std::printf("%-22s %-14s %5zu/%-4zu %7zu %s%s\n", page.path.stem().c_str(), size.name().c_str(),
                  score.found, score.expected, score.strangers, page.held_out ? "(held out)" : "",
                  notes.c_str());
      std::fflush(stdout);
    }
  }
  for (const bool held_out : {false, true}) {
    std::printf("\n%s:\n", held_out ? "Held-out part (tests/scenes/held-out.txt)" : "Seen part");
    Score all;
    for (std::size_t w = 0; w < bench::kWindowCount; ++w) {
      const auto it = totals.find({held_out, w});
      if (it == totals.end()) continue;
      all.add(it->second);
      std::printf("  %-14s %4zu/%-4zu names confirmed (recall %.1f %%), precision %.1f %%\n",
                  bench::kWindows[w].name().c_str(), it->second.found, it->second.expected,
                  it->second.recall(), it->second.precision());
    }
    if (all.expected > 0)
      std::printf("  %-14s %4zu/%-4zu names confirmed (recall %.1f %%), precision %.1f %%\n", "all",
                  all.found, all.expected, all.recall(), all.precision());
  }
  return ok ? 0 : 1;
}
