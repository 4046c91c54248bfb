#pragma once
// The scenes of tests/scenes as the names benchmarks read them: the window
// sizes they are shown in, each layout with its expected names and whether
// tests/scenes/held-out.txt keeps it out of the model's training, the
// score of names read against them, and a scene shown in a real browser
// window.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../tests/support/browser_scene.hpp"
#include "names/tally.hpp"

namespace plinthora::bench {

// A meeting window as the display shows it: its size in points and its
// device scale. Common shapes of laptop and desktop windows.
struct WindowSize {
  int width, height, scale;
  std::string name() const {
    return std::to_string(width) + "x" + std::to_string(height) +
           (scale == 1 ? "" : " @" + std::to_string(scale));
  }
};
inline const WindowSize kWindows[] = {
    {1280, 800, 1}, {1440, 900, 1}, {1920, 1080, 1}, {2560, 1440, 1}, {1440, 900, 2}};
inline constexpr std::size_t kWindowCount = std::size(kWindows);

// One HTML layout of scenes/, with what it shows.
struct Page {
  std::filesystem::path path;
  std::string layout;    // the stylesheet it is drawn with, which its variants share
  std::string typeface;  // the font family of its text
  std::vector<std::string> truth;
  bool held_out = false;
};

// The expected names of a layout: what the tally makes of its labels.
inline std::vector<std::string> expected_names(const std::filesystem::path& page) {
  std::vector<std::string> truth;
  std::set<std::string> keys;
  for (const auto& label : testing::scene_labels(page)) {
    const auto name = names::clean_name(label);
    if (name && keys.insert(*name).second) truth.push_back(*name);
  }
  return truth;
}

inline std::string first_match(const std::string& text, const std::regex& pattern) {
  std::smatch found;
  return std::regex_search(text, found, pattern) ? found[1].str() : std::string();
}

// The layouts and typefaces that tests/scenes/held-out.txt names.
inline std::set<std::pair<std::string, std::string>> held_out_list() {
  std::set<std::pair<std::string, std::string>> list;
  std::ifstream in(testing::scene_dir() / "held-out.txt");
  static const std::regex entry(R"(^\s*(layout|typeface)\s+(.*\S)\s*$)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch found;
    if (std::regex_match(line, found, entry)) list.emplace(found[1], found[2]);
  }
  return list;
}

inline std::vector<Page> scene_pages() {
  static const std::regex stylesheet(R"re(href="([^"/]+)\.css")re");
  static const std::regex family(R"re(font-family:\s*"([^"]+)")re");
  const auto held_out = held_out_list();
  std::vector<Page> pages;
  for (const auto& path : testing::scene_layouts()) {
    Page page{path, {}, {}, expected_names(path)};
    const std::string html = testing::read_file(path);
    page.layout = first_match(html, stylesheet);
    // A page's own style sets its typeface over its stylesheet's.
    page.typeface = first_match(html, family);
    if (page.typeface.empty())
      page.typeface = first_match(testing::read_file(testing::scene_dir() / (page.layout + ".css")), family);
    page.held_out =
        held_out.count({"layout", page.layout}) > 0 || held_out.count({"typeface", page.typeface}) > 0;
    pages.push_back(std::move(page));
  }
  return pages;
}

// Names found against names expected, over any number of scenes.
struct Score {
  std::size_t expected = 0, found = 0, strangers = 0;

  // Adds one scene; gives its misses (-) and strangers (+) for the report.
  std::string add(const std::vector<std::string>& truth, const std::vector<std::string>& confirmed) {
    std::string notes;
    for (const auto& name : confirmed) {
      if (std::find(truth.begin(), truth.end(), name) != truth.end()) {
        ++found;
      } else {
        ++strangers;
        notes += " +\"" + name + "\"";
      }
    }
    for (const auto& name : truth) {
      if (std::find(confirmed.begin(), confirmed.end(), name) == confirmed.end())
        notes += " -\"" + name + "\"";
    }
    expected += truth.size();
    return notes;
  }
  void add(const Score& other) {
    expected += other.expected;
    found += other.found;
    strangers += other.strangers;
  }
  double recall() const { return 100.0 * static_cast<double>(found) / static_cast<double>(expected); }
  double precision() const {
    const std::size_t confirmed = found + strangers;
    return confirmed == 0 ? 0.0 : 100.0 * static_cast<double>(found) / static_cast<double>(confirmed);
  }
};

// `scene` as a page of its own in `scratch` whose title is `title`, so that
// the names watch takes the browser window for a meeting's; its styles and
// script stay where they are. Empty when the scene has no <head>.
inline std::filesystem::path meeting_page(const std::filesystem::path& scene, const std::string& title,
                                          const std::filesystem::path& scratch) {
  std::string html = testing::read_file(scene);
  const std::string head = "<head>";
  const auto at = html.find(head);
  if (at == std::string::npos) return {};
  html.insert(at + head.size(),
              "<base href=\"file://" + testing::scene_dir().string() + "/\"><title>" + title + "</title>");
  const auto page = scratch / (scene.stem().string() + ".html");
  std::ofstream(page) << html;
  return page;
}

// The command that shows `page` in a Chromium window of width x height
// points at device scale `scale` on the X display, at the screen's top
// left, with a profile of its own in `profile`. Run again with another
// page while the first runs, it opens that page as a new tab of the window.
inline std::vector<std::string> browser_window(const std::filesystem::path& profile, int width, int height,
                                               int scale, const std::filesystem::path& page) {
  return {"chromium",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-quic",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--user-data-dir=" + profile.string(),
          "--ozone-platform=x11",
          "--window-position=0,0",
          "--window-size=" + std::to_string(width) + "," + std::to_string(height),
          "--force-device-scale-factor=" + std::to_string(scale),
          "file://" + page.string()};
}

}  // namespace plinthora::bench
