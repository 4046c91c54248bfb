// Speed and quality of reading names from meeting frames: the recogniser,
// the confidence filter and one NameTally, as the names thread runs them.
//
//   bench_names [--json] IMAGE.png...            one pass per image, in order,
//                                                 each a frame as the capture gives it
//   bench_names [--json] --window IMAGE.png...   the same, each image a window as
//                                                 the display shows it, captured first
//   bench_names [--shots DIR]                    both scene sets and their figures;
//                                                 with DIR, Chromium's shots are kept there
//                                                 and any already there are read again
//
// The scene sets: meetings drawn by the tests with cairo, and the HTML
// layouts of tests/scenes/ rendered by headless Chromium as windows of several
// sizes and device scales. A browser window reaches the recogniser as the
// program captures it: at the size the names thread asks for, scaled by
// the X11 stream. Each is read as the names thread reads an unchanged
// window: a first pass with a fresh recogniser, a second pass on a capture
// whose video tiles moved, and a third on the same capture again. Plain
// Tesseract reads some of the same frames, whole, for a measure of speed
// that does not depend on the machine.

#include <cairo.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../tests/support/browser_scene.hpp"
#include "../../tests/support/meeting_scene.hpp"
#include "names/screen_text.hpp"
#include "names/tally.hpp"
#include "names/watcher.hpp"
#include "scene_set.hpp"
#include "screencapture/x11_service.hpp"
#include "textrecognition/textrecognition.hpp"

namespace {

using namespace plinthora;
using Clock = std::chrono::steady_clock;
using bench::kWindowCount;
using bench::kWindows;
using bench::Page;
using bench::Score;
using bench::WindowSize;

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

// The frame the names thread receives from a window showing `window`. An
// X11 window's size is in pixels, so a window at device scale 2 counts as
// twice as wide; the stream scales its pixels to the size the watcher asks.
screencapture::PixelBuffer captured(screencapture::PixelBuffer window) {
  screencapture::StreamConfiguration config;
  std::tie(config.width, config.height) = capture::screen_text::capture_size(window.width, window.height);
  return screencapture::configured_frame(std::move(window), config);
}

int run_images(bool json, bool windows, const std::vector<const char*>& paths) {
  const auto recogniser = textrecognition::system_recogniser();
  names::NameTally tally;
  std::vector<double> ms;
  for (const char* path : paths) {
    const auto image = testing::load_png(path);
    if (!image) {
      std::fprintf(stderr, "bench_names: cannot read %s\n", path);
      return 1;
    }
    const auto frame = windows ? captured(frame_of(*image)) : frame_of(*image);
    ms.push_back(pass(*recogniser, tally, frame));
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

struct Times {
  std::vector<double> ms;
  void add(double t) { ms.push_back(t); }
  double median() const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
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

// Plain Tesseract reads frames of this width, the widest a capture gives.
constexpr std::uint32_t kCompareWidth = 2880;

// Where a scene's windows of one device scale sit in the one shot Chromium
// takes of them all: each window's frames 0 and 1 one below the other,
// every window below the last, at the left edge.
struct Sheet {
  int scale = 1, width = 0, height = 0;
  std::vector<std::size_t> windows;
  std::vector<int> top;  // of frame 0 of each window, in points; frame 1 follows it
};

std::vector<Sheet> sheets() {
  std::vector<Sheet> out;
  for (std::size_t w = 0; w < kWindowCount; ++w) {
    const WindowSize& window = kWindows[w];
    auto sheet =
        std::find_if(out.begin(), out.end(), [&](const Sheet& s) { return s.scale == window.scale; });
    if (sheet == out.end()) {
      sheet = out.insert(out.end(), Sheet{});
      sheet->scale = window.scale;
    }
    sheet->windows.push_back(w);
    sheet->top.push_back(sheet->height);
    sheet->width = std::max(sheet->width, window.width);
    sheet->height += 2 * window.height;
  }
  return out;
}

std::filesystem::path sheet_png(const std::filesystem::path& scratch, const Page& page, const Sheet& sheet) {
  return scratch / (page.path.stem().string() + "-" + std::to_string(sheet.scale) + "x.png");
}

// Every page in every window, both frames. One Chromium a page and scale
// shoots all its windows, each an iframe of the window's size, which lays
// out and draws exactly as a window of that size: Chromium's start costs
// some three times what drawing one window does.
std::vector<std::vector<bool>> render_sheets(const std::vector<Page>& pages,
                                             const std::filesystem::path& scratch) {
  const std::vector<Sheet> all = sheets();
  std::vector<std::pair<std::size_t, std::size_t>> jobs;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    for (std::size_t s = 0; s < all.size(); ++s) {
      jobs.emplace_back(p, s);
      const Sheet& sheet = all[s];
      std::string html =
          "<!doctype html><html><head><meta charset=\"utf-8\"><style>body { margin: 0; } iframe { display: "
          "block; border: 0; }</style></head><body>\n";
      for (std::size_t i = 0; i < sheet.windows.size(); ++i) {
        const WindowSize& window = kWindows[sheet.windows[i]];
        for (int frame : {0, 1}) {
          html += "<iframe src=\"" + testing::scene_url(pages[p].path, frame) + "\" width=\"" +
                  std::to_string(window.width) + "\" height=\"" + std::to_string(window.height) +
                  "\"></iframe>\n";
        }
      }
      std::ofstream(sheet_png(scratch, pages[p], sheet).replace_extension(".html"))
          << html << "</body></html>\n";
    }
  }
  std::vector<char> done(jobs.size(), 0);
  std::atomic<std::size_t> next{0};
  // Four at a time: Chromium waits through much of its start, and more
  // shots at once gain little while they draw and compress side by side.
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (std::size_t j; (j = next++) < jobs.size();) {
        const Page& page = pages[jobs[j].first];
        const Sheet& sheet = all[jobs[j].second];
        const auto png = sheet_png(scratch, page, sheet);
        if (std::filesystem::exists(png)) {
          done[j] = 1;
          continue;
        }
        done[j] =
            testing::shoot_window("file://" + std::filesystem::path(png).replace_extension(".html").string(),
                                  sheet.width, sheet.height, sheet.scale, png, scratch);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::vector<std::vector<bool>> rendered(pages.size(), std::vector<bool>(all.size(), true));
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (done[j]) continue;
    rendered[jobs[j].first][jobs[j].second] = false;
    std::fprintf(stderr, "bench_names: chromium did not render %s\n",
                 sheet_png(scratch, pages[jobs[j].first], all[jobs[j].second]).c_str());
  }
  return rendered;
}

// The pixels of the window whose top left corner is at `top` pixels.
screencapture::PixelBuffer window_in(const testing::Bgra& shot, std::uint32_t top, std::uint32_t width,
                                     std::uint32_t height) {
  screencapture::PixelBuffer window{width, height, 4 * width, {}};
  window.pixels.reserve(4ull * width * height);
  for (std::uint32_t y = top; y < top + height; ++y) {
    const auto* row = shot.pixels.data() + static_cast<std::size_t>(y) * shot.stride;
    window.pixels.insert(window.pixels.end(), row, row + 4ull * width);
  }
  return window;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

// Returns the heap that loading frames freed to the system and starts the
// peak resident size afresh, so that the next peak is a pass's alone.
void settle_memory() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Holds a captured frame in memory that the process had before its
// recogniser: a frame loaded for each pass would count as the recogniser's.
struct FrameSlot {
  screencapture::PixelBuffer frame;
  bool held = false;
  explicit FrameSlot(std::size_t bytes) { frame.pixels.assign(bytes, 0); }
  void hold(const screencapture::PixelBuffer& from) {
    frame.width = from.width;
    frame.height = from.height;
    frame.bytes_per_row = from.bytes_per_row;
    frame.pixels.assign(from.pixels.begin(), from.pixels.end());  // within its capacity: no allocation
    held = true;
  }
};

bool write_png(const screencapture::PixelBuffer& frame, const std::filesystem::path& png) {
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<std::uint8_t*>(frame.pixels.data()), CAIRO_FORMAT_RGB24, static_cast<int>(frame.width),
      static_cast<int>(frame.height), static_cast<int>(frame.bytes_per_row));
  const bool written = cairo_surface_write_to_png(surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

// Plain Tesseract on a whole frame, as its command line reads it and on
// one thread as our recogniser reads: the wall time of the command, its
// start and the loading of its model included. Nothing when it fails.
std::optional<double> plain_tesseract_ms(const std::filesystem::path& png) {
  const auto start = Clock::now();
  std::string text;
  const int status = testing::run_program(
      {"env", "OMP_THREAD_LIMIT=1", "tesseract", png.string(), "-", "--psm", "11", "-l", "eng"}, &text);
  const double ms = ms_since(start);
  if (status != 0) return std::nullopt;
  return ms;
}

// What the scenes of one layout in one window gave.
struct Cell {
  Score score;
  Times first, moved, same;
};
using Cells = std::map<std::pair<std::string, std::size_t>, Cell>;  // by layout and window

// Our passes and Tesseract's on one frame.
struct Comparison {
  std::size_t window;
  double first, same, tesseract;
};

std::pair<std::uint32_t, std::uint32_t> frame_size(const WindowSize& window) {
  return capture::screen_text::capture_size(window.width * window.scale, window.height * window.scale);
}

void print_scores(const char* part, const std::vector<Page>& pages, const Cells& cells) {
  std::printf(
      "%s: names confirmed / names expected (recall), expected names among those confirmed (precision)\n",
      part);
  std::printf("%-14s %-10s %6s %24s %10s\n", "window", "frame", "scale", "recall", "precision");
  Score all;
  for (std::size_t w = 0; w < kWindowCount; ++w) {
    Score score;
    for (const auto& [key, cell] : cells) {
      if (key.second == w) score.add(cell.score);
    }
    if (score.expected == 0) continue;
    const WindowSize& window = kWindows[w];
    const auto [fw, fh] = frame_size(window);
    std::printf("%-14s %4ux%-5u %5.4gx %8zu of %-4zu = %5.1f %% %8.1f %%\n", window.name().c_str(), fw, fh,
                static_cast<double>(fw) / (window.width * window.scale), score.found, score.expected,
                score.recall(), score.precision());
    all.add(score);
  }
  std::printf("%-14s %-10s %6s %8zu of %-4zu = %5.1f %% %8.1f %%   (targets at least 97 %% and 97 %%)\n",
              "all", "", "", all.found, all.expected, all.recall(), all.precision());
  std::set<std::string> layouts;
  for (const Page& page : pages) layouts.insert(page.layout);
  std::printf("by layout, recall / precision %%:\n%-20s", "layout");
  for (const WindowSize& window : kWindows) std::printf(" %13s", window.name().c_str());
  std::printf("\n");
  for (const std::string& layout : layouts) {
    bool any = false;
    std::string row;
    char text[32];
    for (std::size_t w = 0; w < kWindowCount; ++w) {
      const auto it = cells.find({layout, w});
      if (it == cells.end() || it->second.score.expected == 0) {
        row += "             -";
        continue;
      }
      any = true;
      std::snprintf(text, sizeof text, " %6.1f/%-6.1f", it->second.score.recall(),
                    it->second.score.precision());
      row += text;
    }
    if (any) std::printf("%-20s%s\n", layout.c_str(), row.c_str());
  }
}

void print_speed(const Cells& seen, const Cells& held, const std::vector<Comparison>& comparisons,
                 std::optional<double> tesseract_start) {
  std::printf(
      "\nSpeed on browser frames, one thread, ms: first pass median and worst, moved tiles median, unchanged "
      "median\n");
  for (std::size_t w = 0; w < kWindowCount; ++w) {
    Times first, moved, same;
    for (const Cells* cells : {&seen, &held}) {
      for (const auto& [key, cell] : *cells) {
        if (key.second != w) continue;
        first.ms.insert(first.ms.end(), cell.first.ms.begin(), cell.first.ms.end());
        moved.ms.insert(moved.ms.end(), cell.moved.ms.begin(), cell.moved.ms.end());
        same.ms.insert(same.ms.end(), cell.same.ms.begin(), cell.same.ms.end());
      }
    }
    std::printf("%-14s first %5.0f, worst %5.0f; moved %5.0f; unchanged %5.0f\n", kWindows[w].name().c_str(),
                first.median(), first.worst(), moved.median(), same.median());
  }
  std::printf(
      "(targets on 2880-px frames: first pass median at most 300 ms, worst at most 600 ms, unchanged median "
      "at "
      "most 100 ms)\n");

  if (!tesseract_start || comparisons.empty()) {
    std::printf("\nplain Tesseract could not read the frames (tesseract-ocr and tesseract-ocr-eng)\n\n");
    return;
  }
  std::printf(
      "\nAgainst plain Tesseract (`tesseract FRAME - --psm 11 -l eng`, OMP_THREAD_LIMIT=1, timed as a "
      "command: "
      "%.0f ms of it is its start on a blank frame) on the %u-px first frames of each layout's own page, "
      "right after our passes on them; ratios are the medians of each frame's\n",
      *tesseract_start, kCompareWidth);
  std::printf("%-14s %6s %14s %12s %18s\n", "window", "frames", "tesseract ms", "first pass",
              "unchanged window");
  const auto report = [&](const std::string& name, const std::vector<Comparison>& rows) {
    Times tesseract, first, same;
    for (const Comparison& row : rows) {
      tesseract.add(row.tesseract);
      first.add(row.first / row.tesseract);
      same.add(row.same / row.tesseract);
    }
    std::printf("%-14s %6zu %14.0f %12.3f %18.4f\n", name.c_str(), rows.size(), tesseract.median(),
                first.median(), same.median());
  };
  for (std::size_t w = 0; w < kWindowCount; ++w) {
    std::vector<Comparison> rows;
    std::copy_if(comparisons.begin(), comparisons.end(), std::back_inserter(rows),
                 [&](const Comparison& c) { return c.window == w; });
    if (!rows.empty()) report(kWindows[w].name(), rows);
  }
  report("all", comparisons);
  std::printf("(targets: first pass at most 0.3 of Tesseract's time, unchanged window at most 0.05)\n\n");
}

// `shots`, when not empty, is where the shots are kept from run to run:
// the scenes are then shot only once, and changes to the reading are
// measured in minutes.
void run_browser_set(const std::filesystem::path& shots) {
  const std::vector<Page> pages = bench::scene_pages();
  const std::vector<Sheet> all_sheets = sheets();
  // The run's own files (the frames plain Tesseract reads) stay in its
  // scratch folder, so runs that share `shots` do not overwrite them.
  const auto scratch = testing::make_temp_dir("bench-names");
  if (!shots.empty()) std::filesystem::create_directories(shots);
  const auto& sheet_dir = shots.empty() ? scratch : shots;
  std::printf("Rendering %zu scenes as %zu windows each with headless Chromium...\n", pages.size(),
              kWindowCount);
  const auto rendering = Clock::now();
  const auto rendered = render_sheets(pages, sheet_dir);
  std::printf("(rendered in %.0f s)\n", ms_since(rendering) / 1000);

  std::size_t held_out = 0;
  for (const Page& page : pages) held_out += page.held_out ? 1 : 0;
  if (held_out == 0) {
    std::printf(
        "Held out of training: no scene; tests/scenes/held-out.txt names no layout or typeface of them, so "
        "every "
        "figure below is on what the model was trained on.\n\n");
  } else {
    std::printf("Held out of training (tests/scenes/held-out.txt): %zu of %zu scenes, reported apart.\n\n",
                held_out, pages.size());
  }

  // Frames 0 and 1 of each window of the page being read.
  std::vector<FrameSlot> slots;
  for (const WindowSize& window : kWindows) {
    const auto [fw, fh] = frame_size(window);
    slots.emplace_back(4ull * fw * fh);
    slots.emplace_back(4ull * fw * fh);
  }

  // The start and the memory of one recogniser that reads every frame in
  // turn, as the names thread does through a meeting.
  settle_memory();
  const long before = status_kib("VmRSS:");
  const auto start = Clock::now();
  const auto long_lived = textrecognition::system_recogniser();
  const double ready_ms = ms_since(start);
  const long started = status_kib("VmRSS:");
  names::NameTally long_tally;
  long peak = started;
  std::size_t frames_read = 0;

  std::printf(
      "Scenes rendered by Chromium, captured as the program captures a window (first, moved, unchanged)\n");
  std::printf("%-22s %-14s %9s %9s %9s %10s %7s  %s\n", "scene", "window", "first ms", "moved ms", "same ms",
              "confirmed", "foreign", "missed");
  Cells seen_cells, held_cells;
  std::vector<Comparison> comparisons;
  std::optional<double> tesseract_start;
  bool tesseract_failed = false;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const Page& page = pages[p];
    for (FrameSlot& slot : slots) slot.held = false;
    for (std::size_t s = 0; s < all_sheets.size(); ++s) {
      const Sheet& sheet = all_sheets[s];
      const auto shot = rendered[p][s] ? testing::load_png(sheet_png(sheet_dir, page, sheet)) : std::nullopt;
      if (!shot || shot->width != static_cast<std::uint32_t>(sheet.width * sheet.scale) ||
          shot->height != static_cast<std::uint32_t>(sheet.height * sheet.scale)) {
        std::fprintf(stderr, "bench_names: no shot of %s at %dx, or not of its windows' size\n",
                     page.path.stem().c_str(), sheet.scale);
        continue;
      }
      for (std::size_t i = 0; i < sheet.windows.size(); ++i) {
        const std::size_t w = sheet.windows[i];
        const auto width = static_cast<std::uint32_t>(kWindows[w].width * sheet.scale);
        const auto height = static_cast<std::uint32_t>(kWindows[w].height * sheet.scale);
        const auto top = static_cast<std::uint32_t>(sheet.top[i] * sheet.scale);
        slots[2 * w].hold(captured(window_in(*shot, top, width, height)));
        slots[2 * w + 1].hold(captured(window_in(*shot, top + height, width, height)));
      }
    }
    for (const FrameSlot& slot : slots) {
      if (!slot.held) continue;
      settle_memory();
      pass(*long_lived, long_tally, slot.frame);
      peak = std::max(peak, status_kib("VmHWM:"));
      ++frames_read;
    }

    for (std::size_t w = 0; w < kWindowCount; ++w) {
      const screencapture::PixelBuffer& first = slots[2 * w].frame;
      const screencapture::PixelBuffer& moved = slots[2 * w + 1].frame;
      if (!slots[2 * w].held) continue;
      const auto recogniser = textrecognition::system_recogniser();
      names::NameTally tally;
      const double t0 = pass(*recogniser, tally, first);
      const double t1 = pass(*recogniser, tally, moved);
      const double t2 = pass(*recogniser, tally, moved);
      Cell& cell = (page.held_out ? held_cells : seen_cells)[{page.layout, w}];
      cell.first.add(t0);
      cell.moved.add(t1);
      cell.same.add(t2);
      Score score;
      const std::string notes = score.add(page.truth, tally.confirmed());
      cell.score.add(score);
      std::printf("%-22s %-14s %9.0f %9.0f %9.0f %7zu/%-2zu %7zu %s%s\n", page.path.stem().c_str(),
                  kWindows[w].name().c_str(), t0, t1, t2, score.found, page.truth.size(), score.strangers,
                  page.held_out ? "(held out)" : "", notes.c_str());

      // Tesseract takes seconds a frame: it reads the first frame of each
      // layout's own page, not of its variants.
      if (first.width != kCompareWidth || page.path.stem() != page.layout || tesseract_failed) continue;
      const auto png = scratch / "frame.png";
      if (!tesseract_start) {
        const screencapture::PixelBuffer blank{64, 64, 256, std::vector<std::uint8_t>(256 * 64, 255)};
        tesseract_start = write_png(blank, png) ? plain_tesseract_ms(png) : std::nullopt;
      }
      const auto tesseract =
          tesseract_start && write_png(first, png) ? plain_tesseract_ms(png) : std::nullopt;
      if (!tesseract) {
        tesseract_failed = true;
        continue;
      }
      comparisons.push_back({w, t0, t2, *tesseract});
    }
  }
  std::filesystem::remove_all(scratch);
  if (frames_read == 0) {
    std::printf("no browser scene could be rendered\n");
    return;
  }
  std::printf("\n");
  print_scores("Seen part", pages, seen_cells);
  if (!held_cells.empty()) {
    std::printf("\n");
    print_scores("Held-out part", pages, held_cells);
  }
  std::printf(
      "\none recogniser: ready in %.0f ms (target at most 300 ms) holding %.1f MiB; adds %.1f MiB resident "
      "at "
      "its peak over %zu browser frames of every window (target at most 60 MiB)\n",
      ready_ms, static_cast<double>(started - before) / 1024.0, static_cast<double>(peak - before) / 1024.0,
      frames_read);
  print_speed(seen_cells, held_cells, comparisons, tesseract_failed ? std::nullopt : tesseract_start);
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false, windows = false;
  std::filesystem::path shots;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
      shots = argv[++i];
    } else if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--window") == 0) {
      windows = true;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.empty()) {
    if (json || windows) {
      std::fprintf(stderr, "usage: bench_names [--json] [--window] IMAGE.png...\n");
      return 2;
    }
    run_browser_set(shots);
    run_cairo_set();
    return 0;
  }
  return run_images(json, windows, paths);
}
