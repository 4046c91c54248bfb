// Speed and quality of reading names from meeting frames: the recogniser,
// the confidence filter and one NameTally, as the names thread runs them.
//
//   bench_names [--json] IMAGE.png...   one pass per image, in order
//   bench_names                         the rendered set and its figures

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "../../tests/support/meeting_scene.hpp"
#include "names/screen_text.hpp"
#include "names/tally.hpp"
#include "textrecognition/textrecognition.hpp"

namespace {

using namespace plinthora;

// One pass: recognise, keep the confident lines, count them. Returns the
// milliseconds it took; a recognition failure counts no pass.
double pass(textrecognition::Recogniser& recogniser, names::NameTally& tally,
            const screencapture::PixelBuffer& frame) {
  const auto start = std::chrono::steady_clock::now();
  auto lines = recogniser.recognise(frame);
  if (lines.ok()) {
    tally.observe(capture::screen_text::confident(*lines));
  } else {
    std::fprintf(stderr, "%s\n", lines.error().c_str());
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

screencapture::PixelBuffer frame_of(const testing::Bgra& image) {
  return {image.width, image.height, image.stride, image.pixels};
}

std::optional<screencapture::PixelBuffer> read_png(const char* path) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(path);
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return std::nullopt;
  }
  // Drawn onto an ARGB32 surface: BGRA in memory whatever the file held.
  const int width = cairo_image_surface_get_width(png), height = cairo_image_surface_get_height(png);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_surface(cr, png, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  screencapture::PixelBuffer frame;
  frame.width = static_cast<std::uint32_t>(width);
  frame.height = static_cast<std::uint32_t>(height);
  frame.bytes_per_row = static_cast<std::uint32_t>(cairo_image_surface_get_stride(surface));
  const auto* data = cairo_image_surface_get_data(surface);
  frame.pixels.assign(data, data + static_cast<std::size_t>(frame.bytes_per_row) * frame.height);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(png);
  return frame;
}

int run_images(bool json, const std::vector<const char*>& paths) {
  const auto recogniser = textrecognition::system_recogniser();
  names::NameTally tally;
  std::vector<double> ms;
  for (const char* path : paths) {
    const auto frame = read_png(path);
    if (!frame) {
      std::fprintf(stderr, "bench_names: cannot read %s\n", path);
      return 1;
    }
    ms.push_back(pass(*recogniser, tally, *frame));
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

int run_rendered_set() {
  const auto recogniser = textrecognition::system_recogniser();
  const auto& everyone = testing::participant_names();
  std::size_t shown = 0, read = 0, foreign = 0;
  std::vector<double> wide_ms;
  std::printf("%6s %5s %5s %10s %10s %7s  %s\n", "width", "theme", "tiles", "ms/frame", "confirmed",
              "foreign", "missed");
  for (const std::uint32_t width : {1440u, 2880u}) {
    for (const std::size_t tiles : {9u, 16u, 25u}) {
      for (const bool dark : {false, true}) {
        const std::vector<std::string> truth(everyone.begin(), everyone.begin() + tiles);
        names::NameTally tally;
        double ms = 0;
        for (int p = 0; p < 3; ++p) {
          const double t =
              pass(*recogniser, tally, frame_of(testing::render_meeting(width, truth, dark, p * 0.5)));
          ms += t;
          if (width == 2880) wide_ms.push_back(t);
        }
        std::size_t hits = 0, strangers = 0;
        std::string missed;
        const auto confirmed = tally.confirmed();
        for (const auto& name : confirmed) {
          if (std::find(truth.begin(), truth.end(), name) != truth.end()) {
            ++hits;
          } else {
            ++strangers;
            missed += " +\"" + name + "\"";
          }
        }
        for (const auto& name : truth) {
          if (std::find(confirmed.begin(), confirmed.end(), name) == confirmed.end())
            missed += " -\"" + name + "\"";
        }
        shown += truth.size();
        read += hits;
        foreign += strangers;
        std::printf("%6u %5s %5zu %10.0f %7zu/%-2zu %7zu %s\n", width, dark ? "dark" : "light", tiles, ms / 3,
                    hits, truth.size(), strangers, missed.c_str());
      }
    }
  }
  std::sort(wide_ms.begin(), wide_ms.end());
  double mean = 0;
  for (double t : wide_ms) mean += t;
  mean /= static_cast<double>(wide_ms.size());
  std::printf(
      "\n2880-pixel frames, one thread: mean %.0f ms, median %.0f ms, max %.0f ms (target at most 300 ms)\n",
      mean, wide_ms[wide_ms.size() / 2], wide_ms.back());
  std::printf("names confirmed after three passes: %zu of %zu = %.1f %% (target at least 95 %%)\n", read,
              shown, 100.0 * static_cast<double>(read) / static_cast<double>(shown));
  std::printf("confirmed names that are not on the image: %zu (target 0)\n", foreign);
  testing::release_font_caches();
  return 0;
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
    return run_rendered_set();
  }
  return run_images(json, paths);
}
