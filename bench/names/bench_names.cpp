// Speed and quality of reading names from meeting frames: the recogniser,
// the confidence filter and one NameTally, as the names thread runs them.
//
//   bench_names [--json] IMAGE.png...   one pass per image, in order
//   bench_names                         both scene sets and their figures
//
// The scene sets: meetings drawn by the tests with cairo, and the HTML
// layouts of tests/scenes/ rendered by headless Chromium at device scales 1 and 2.
// Each browser scene is read as the names thread reads an unchanged window:
// a first pass with a fresh recogniser, a second pass on a capture whose
// video tiles moved, and a third on the same capture again.

#include <cairo.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "../../tests/support/browser_scene.hpp"
#include "../../tests/support/meeting_scene.hpp"
#include "names/screen_text.hpp"
#include "names/tally.hpp"
#include "textrecognition/textrecognition.hpp"

namespace {

using namespace plinthora;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One pass: recognise, keep the confident lines, count them. Returns the
// milliseconds it took; a recognition failure counts no pass.
double pass(textrecognition::Recogniser& recogniser, names::NameTally& tally,
            const screencapture::PixelBuffer& frame) {
  const auto start = Clock::now();
  auto lines = recogniser.recognise(frame);
  if (lines.ok()) {
    tally.observe(capture::screen_text::confident(*lines));
  } else {
    std::fprintf(stderr, "%s\n", lines.error().c_str());
  }
  return ms_since(start);
}

screencapture::PixelBuffer frame_of(const testing::Bgra& image) {
  return {image.width, image.height, image.stride, image.pixels};
}

int run_images(bool json, const std::vector<const char*>& paths) {
  const auto recogniser = textrecognition::system_recogniser();
  names::NameTally tally;
  std::vector<double> ms;
  for (const char* path : paths) {
    const auto image = testing::load_png(path);
    if (!image) {
      std::fprintf(stderr, "bench_names: cannot read %s\n", path);
      return 1;
    }
    ms.push_back(pass(*recogniser, tally, frame_of(*image)));
  }
  const auto confirmed = tally.confirmed();
  if (json) {
    std::printf("%s\n", nlohmann::json{{"confirmed", confirmed}, {"ms", ms}}.dump().c_str());
    return 0;
  }
  for (const auto& name : confirmed) std::printf("%s\n", name.c_str());
  for (std::size_t i = 0; i < paths.size(); ++i) std::printf("%8.1f ms  %s\n", ms[i], paths[i]);
  return 0;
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
  double recall() const { return 100.0 * static_cast<double>(found) / static_cast<double>(expected); }
  double precision() const {
    const std::size_t confirmed = found + strangers;
    return confirmed == 0 ? 0.0 : 100.0 * static_cast<double>(found) / static_cast<double>(confirmed);
  }
};

struct Times {
  std::vector<double> ms;
  void add(double t) { ms.push_back(t); }
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

void run_cairo_set() {
  std::printf("Scenes drawn with cairo (three passes, the image shifted by half a pixel each time)\n");
  const auto& everyone = testing::participant_names();
  std::map<std::uint32_t, Score> scores;
  Times wide;
  std::printf("%6s %5s %5s %10s %10s %7s  %s\n", "width", "theme", "tiles", "ms/frame", "confirmed",
              "foreign", "missed");
  for (const std::uint32_t width : {1440u, 2880u}) {
    for (const std::size_t tiles : {9u, 16u, 25u}) {
      for (const bool dark : {false, true}) {
        const std::vector<std::string> truth(everyone.begin(), everyone.begin() + tiles);
        const auto recogniser = textrecognition::system_recogniser();
        names::NameTally tally;
        double ms = 0;
        for (int p = 0; p < 3; ++p) {
          const double t =
              pass(*recogniser, tally, frame_of(testing::render_meeting(width, truth, dark, p * 0.5)));
          ms += t;
          if (width == 2880) wide.add(t);
        }
        Score& score = scores[width];
        const std::size_t before = score.found, strangers = score.strangers;
        const std::string notes = score.add(truth, tally.confirmed());
        std::printf("%6u %5s %5zu %10.0f %7zu/%-2zu %7zu %s\n", width, dark ? "dark" : "light", tiles, ms / 3,
                    score.found - before, truth.size(), score.strangers - strangers, notes.c_str());
      }
    }
  }
  for (auto& [width, score] : scores) {
    std::printf("cairo %u px: %zu of %zu names confirmed = %.1f %%, precision %.1f %%\n", width, score.found,
                score.expected, score.recall(), score.precision());
  }
  std::printf(
      "cairo 2880 px, every pass (each differs by a half-pixel shift): median %.0f ms, worst %.0f ms\n\n",
      wide.median(), wide.worst());
  testing::release_font_caches();
}

struct Scene {
  std::string name;
  int scale = 1;
  std::vector<std::string> truth;
  // Frame 0, and frame 1 whose video tiles moved, made once: a copy per
  // pass would count as the recogniser's memory.
  screencapture::PixelBuffer first, moved;
};

// The expected names of a layout: what the tally makes of its labels.
std::vector<std::string> expected_names(const std::filesystem::path& page) {
  std::vector<std::string> truth;
  std::set<std::string> keys;
  for (const auto& label : testing::scene_labels(page)) {
    const auto name = names::clean_name(label);
    if (name && keys.insert(*name).second) truth.push_back(*name);
  }
  return truth;
}

std::vector<Scene> render_browser_set(const std::filesystem::path& scratch) {
  struct Job {
    std::filesystem::path page, png;
    int scale, frame;
  };
  std::vector<Job> jobs;
  for (const auto& page : testing::scene_layouts()) {
    for (int scale : {1, 2}) {
      for (int frame : {0, 1}) {
        jobs.push_back({page,
                        scratch / (page.stem().string() + "-" + std::to_string(scale) + "x-" +
                                   std::to_string(frame) + ".png"),
                        scale, frame});
      }
    }
  }
  // Chromium spends most of its start waiting: four at a time.
  for (std::size_t i = 0; i < jobs.size(); i += 4) {
    std::vector<std::future<bool>> running;
    for (std::size_t j = i; j < std::min(jobs.size(), i + 4); ++j) {
      running.push_back(std::async(std::launch::async, [&, j] {
        return testing::render_scene(jobs[j].page, jobs[j].scale, jobs[j].frame, jobs[j].png, scratch);
      }));
    }
    for (std::size_t j = 0; j < running.size(); ++j) {
      if (!running[j].get())
        std::fprintf(stderr, "bench_names: chromium did not render %s\n", jobs[i + j].png.c_str());
    }
  }
  std::vector<Scene> scenes;
  for (std::size_t i = 0; i + 1 < jobs.size(); i += 2) {
    auto first = testing::load_png(jobs[i].png), moved = testing::load_png(jobs[i + 1].png);
    if (!first || !moved) continue;
    scenes.push_back({jobs[i].page.stem().string(), jobs[i].scale, expected_names(jobs[i].page),
                      frame_of(*first), frame_of(*moved)});
  }
  return scenes;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

// What one recogniser adds to the process: its start, and its peak memory
// over every browser frame at both scales, read in turn as the names
// thread reads them.
void run_memory_and_start(const std::vector<Scene>& scenes) {
  // Heap that loading the frames freed goes back to the system first, or
  // the recogniser's allocations would reuse it unseen.
  ::malloc_trim(0);
  const long before = status_kib("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const auto start = Clock::now();
  const auto recogniser = textrecognition::system_recogniser();
  const double ready_ms = ms_since(start);
  const long started = status_kib("VmRSS:");
  names::NameTally tally;
  for (const Scene& scene : scenes) {
    pass(*recogniser, tally, scene.first);
    pass(*recogniser, tally, scene.moved);
  }
  const long peak = status_kib("VmHWM:");
  std::printf(
      "one recogniser: ready in %.0f ms (target at most 300 ms) holding %.1f MiB; adds %.1f MiB resident at "
      "its peak over %zu browser frames (target at most 60 MiB)\n\n",
      ready_ms, static_cast<double>(started - before) / 1024.0, static_cast<double>(peak - before) / 1024.0,
      2 * scenes.size());
}

void run_browser_set() {
  const auto scratch = testing::make_temp_dir("bench-names");
  std::printf("Rendering the browser scenes with headless Chromium...\n");
  const std::vector<Scene> scenes = render_browser_set(scratch);
  std::filesystem::remove_all(scratch);
  if (scenes.empty()) {
    std::printf("no browser scene could be rendered\n");
    return;
  }
  run_memory_and_start(scenes);

  std::printf("Scenes rendered by Chromium (first, moved, unchanged)\n");
  std::printf("%-20s %5s %10s %10s %10s %10s %7s  %s\n", "scene", "scale", "first ms", "moved ms", "same ms",
              "confirmed", "foreign", "missed");
  std::map<int, Score> scores;
  std::map<int, Times> first, moved, same;
  for (const Scene& scene : scenes) {
    const auto recogniser = textrecognition::system_recogniser();
    names::NameTally tally;
    const double t0 = pass(*recogniser, tally, scene.first);
    const double t1 = pass(*recogniser, tally, scene.moved);
    const double t2 = pass(*recogniser, tally, scene.moved);
    first[scene.scale].add(t0);
    moved[scene.scale].add(t1);
    same[scene.scale].add(t2);
    Score& score = scores[scene.scale];
    const std::size_t before = score.found, strangers = score.strangers;
    const std::string notes = score.add(scene.truth, tally.confirmed());
    std::printf("%-20s %4dx %10.0f %10.0f %10.0f %7zu/%-2zu %7zu %s\n", scene.name.c_str(), scene.scale, t0,
                t1, t2, score.found - before, scene.truth.size(), score.strangers - strangers, notes.c_str());
  }
  for (auto& [scale, score] : scores) {
    std::printf(
        "browser %dx (%ux%u): %zu of %zu names confirmed = %.1f %% (target at least 95 %%), precision "
        "%.1f %% (target at least 95 %%)\n",
        scale, 1440u * scale, 900u * scale, score.found, score.expected, score.recall(), score.precision());
  }
  for (int scale : {1, 2}) {
    std::printf(
        "browser %dx, one thread: first pass median %.0f ms, worst %.0f ms; moved tiles median %.0f ms; "
        "unchanged median %.0f ms\n",
        scale, first[scale].median(), first[scale].worst(), moved[scale].median(), same[scale].median());
  }
  std::printf(
      "(targets on 2880x1800 frames: first pass median at most 300 ms, worst at most 600 ms, unchanged "
      "median at most 100 ms)\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.empty()) {
    if (json) {
      std::fprintf(stderr, "usage: bench_names [--json] IMAGE.png...\n");
      return 2;
    }
    run_browser_set();
    run_cairo_set();
    return 0;
  }
  return run_images(json, paths);
}
