#pragma once
// The scenes of tests/scenes as the names benchmarks read them: the window
// sizes they are shown in, and each layout with its expected names and
// whether tests/scenes/held-out.txt keeps it out of the model's training.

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

}  // namespace plinthora::bench
