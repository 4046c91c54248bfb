// The names watch on a real X server: a meeting window drawn by a GTK helper
// beside a larger window that is no meeting, read by Tesseract.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../support/meeting_scene.hpp"
#include "../support/x_server.hpp"
#include "names/watcher.hpp"
#include "screencapture/x11_service.hpp"

namespace plinthora::capture {
namespace {

using namespace std::chrono_literals;

struct Report {
  std::optional<std::string> label;
  std::vector<std::string> names;
};

class Reports {
 public:
  NamesCallback callback() {
    return [this](std::optional<std::string_view> label, const std::vector<std::string>& names) {
      std::lock_guard<std::mutex> hold(mu_);
      reports_.push_back({label ? std::optional<std::string>(*label) : std::nullopt, names});
      changed_.notify_all();
    };
  }
  // Waits for a report that `match` accepts.
  template <class F>
  std::optional<Report> wait_for(F match, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(mu_);
    std::optional<Report> found;
    changed_.wait_for(hold, limit, [&] {
      for (const Report& r : reports_) {
        if (match(r)) found = r;
      }
      return found.has_value();
    });
    return found;
  }
  std::vector<Report> all() {
    std::lock_guard<std::mutex> hold(mu_);
    return reports_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
};

testing::Child window(const testing::XServer& server, const char* instance, const char* class_name,
                      const char* title, const char* size, const char* position, const char* theme, int first,
                      int count) {
  return testing::Child({MEETING_WINDOW, instance, class_name, title, size, position, theme,
                         std::to_string(first), std::to_string(count)},
                        server.scratch() / (std::string(instance) + ".log"));
}

std::string describe(Reports& reports) {
  const std::vector<Report> all = reports.all();
  if (all.empty()) return "none";
  const Report& last = all.back();
  std::string text = last.label.value_or("(no label)") + " with";
  for (const std::string& name : last.names) text += " \"" + name + "\"";
  return text;
}

class WatchOnX11 : public ::testing::TestWithParam<const char*> {};

TEST_P(WatchOnX11, ReadsTheMeetingWindowAndKeepsTheNamesWhenItCloses) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  testing::XServer server;
  // The scene's first names, plain enough for the recogniser at tile size.
  const int kFirst = 0, kCount = 4;
  std::vector<std::string> expected(testing::participant_names().begin() + kFirst,
                                    testing::participant_names().begin() + kFirst + kCount);
  std::sort(expected.begin(), expected.end());

  testing::Child meeting =
      window(server, "zoom", "zoom", "Zoom Meeting", "1400x900", "0,0", GetParam(), kFirst, kCount);
  testing::Child other = window(server, "notes", "Notes", "Notes", "1150x1300", "1410,0", GetParam(), 10, 4);

  // Both windows on screen first, so that the first scan finds them.
  const auto service = screencapture::window_service();
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto content = service->shareable_content();
        return content.ok() && std::count_if(content->windows.begin(), content->windows.end(),
                                             [](const auto& w) { return w.on_screen; }) >= 2;
      },
      60s));

  Reports reports;
  auto watcher = watch_names(reports.callback());
  ASSERT_TRUE(watcher.ok()) << watcher.error();

  const auto read = reports.wait_for(
      [&](const Report& r) {
        std::vector<std::string> names = r.names;
        std::sort(names.begin(), names.end());
        return r.label == "Zoom" && names == expected;
      },
      90s);
  ASSERT_TRUE(read.has_value()) << "last report: " << describe(reports);

  meeting.stop();
  const auto closed =
      reports.wait_for([&](const Report& r) { return !r.label && r.names == read->names; }, 40s);
  ASSERT_TRUE(closed.has_value());
  // No report ever named the other window's people.
  for (const Report& r : reports.all()) {
    for (const std::string& name : r.names) {
      EXPECT_NE(std::find(expected.begin(), expected.end(), name), expected.end()) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, WatchOnX11, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace plinthora::capture
