#pragma once
// Meeting scenes rendered by a real browser: the HTML layouts under
// tests/scenes, shot by headless Chromium as a window of a given size
// and device scale into a PNG, and read back as BGRA pixels.

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "meeting_scene.hpp"
#include "process.hpp"

namespace plinthora::testing {

inline std::filesystem::path scene_dir() {
  return std::filesystem::path(PLINTHORA_SOURCE_DIR) / "tests" / "scenes";
}

// The layouts, in name order.
inline std::vector<std::filesystem::path> scene_layouts() {
  std::vector<std::filesystem::path> pages;
  for (const auto& entry : std::filesystem::directory_iterator(scene_dir())) {
    if (entry.path().extension() == ".html") pages.push_back(entry.path());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

// The participant labels of a layout: every data-labels attribute, split at
// ';' and trimmed. The page's script draws exactly these.
inline std::vector<std::string> scene_labels(const std::filesystem::path& page) {
  const std::string html = read_file(page);
  static const std::regex attribute(R"re(data-labels="([^"]*)")re");
  std::vector<std::string> labels;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute); it != std::sregex_iterator();
       ++it) {
    const std::string list = (*it)[1];
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      std::string label = list.substr(start, end - start);
      const auto first = label.find_first_not_of(" \n\t");
      const auto last = label.find_last_not_of(" \n\t");
      if (first != std::string::npos) labels.push_back(label.substr(first, last - first + 1));
      start = end + 1;
    }
  }
  return labels;
}

// A PNG file as a BGRA image, transparency flattened onto white.
inline std::optional<Bgra> load_png(const std::filesystem::path& path) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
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
  Bgra out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.stride = static_cast<std::uint32_t>(cairo_image_surface_get_stride(surface));
  const auto* data = cairo_image_surface_get_data(surface);
  out.pixels.assign(data, data + static_cast<std::size_t>(out.stride) * out.height);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(png);
  return out;
}

// The address of `page` showing frame `frame`, which moves the colours of
// its video tiles.
inline std::string scene_url(const std::filesystem::path& page, int frame) {
  return "file://" + page.string() + "#" + std::to_string(frame);
}

// Shoots the page at `url` as a window of width x height points at device
// scale `scale` into `png`, whose pixels are then the window's as a display
// shows them. Chromium gets a profile and a home of its own under
// `scratch`, and no session bus to wait for.
inline bool shoot_window(const std::string& url, int width, int height, int scale,
                         const std::filesystem::path& png, const std::filesystem::path& scratch) {
  const auto profile = scratch / ("profile-" + png.stem().string());
  std::filesystem::create_directories(profile);
  const int status = run_program(
      {"env", "HOME=" + scratch.string(), "DBUS_SESSION_BUS_ADDRESS=disabled:", "chromium", "--headless",
       "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
       "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile.string(),
       "--hide-scrollbars", "--window-size=" + std::to_string(width) + "," + std::to_string(height),
       "--force-device-scale-factor=" + std::to_string(scale), "--screenshot=" + png.string(), url});
  std::filesystem::remove_all(profile);
  return status == 0 && std::filesystem::exists(png);
}

// Shoots `page` showing `frame` as a 1440 x 900 window at device scale
// `scale` into `png`.
inline bool render_scene(const std::filesystem::path& page, int scale, int frame,
                         const std::filesystem::path& png, const std::filesystem::path& scratch) {
  return shoot_window(scene_url(page, frame), 1440, 900, scale, png, scratch);
}

}  // namespace plinthora::testing
