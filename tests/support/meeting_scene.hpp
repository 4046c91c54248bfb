#pragma once
// Draws what a meeting window looks like to the names reader: a top bar, a
// grid of participant tiles with a name label each, a chat panel and a
// toolbar, in a light or a dark theme. Used by the recognition tests, the
// window helper of the X11 tests and the names benchmark, so all three read
// the same kind of picture.

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace plinthora::testing {

// Twenty-five names as a meeting shows them; the first n make a scene of n tiles.
inline const std::vector<std::string>& participant_names() {
  static const std::vector<std::string> names = {
      "Anna Smith",       "Jean-Pierre Martin", "Sofia Garcia",    "Liam Johnson",   "Élodie Dubois",
      "Jan van der Berg", "Maria Rossi",        "Thomas Müller",   "Chloé Lefèvre",  "Pieter de Vries",
      "Hannah Schmidt",   "Lucas Bernard",      "Emma Janssen",    "Noah Peeters",   "Olivia Brown",
      "Hugo Lambert",     "Sara Lindqvist",     "Daniel Kowalski", "Julia Novak",    "Mateo Fernandez",
      "Inès Moreau",      "Ruben Claes",        "Grace Taylor",    "Victor Laurent", "Eva Horvath"};
  return names;
}

struct Theme {
  double background, tile, label, text, bar, bar_text;
};

inline Theme theme(bool dark) {
  return dark ? Theme{0.10, 0.20, 0.05, 0.97, 0.14, 0.92} : Theme{0.95, 0.82, 0.98, 0.08, 0.88, 0.10};
}

inline void grey(cairo_t* cr, double level) { cairo_set_source_rgb(cr, level, level, level); }

inline void set_font(cairo_t* cr, double size) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

// The extents `text` has as text_at draws it.
inline cairo_text_extents_t text_extents(cairo_t* cr, double size, const std::string& text) {
  set_font(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents;
}

inline void text_at(cairo_t* cr, double x, double y, double size, const std::string& text) {
  set_font(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// Draws the scene on `cr` over width x height device units; `names` fill the
// tiles row by row on a square grid, the first one marked as the host.
inline void draw_meeting(cairo_t* cr, double width, double height, const std::vector<std::string>& names,
                         bool dark) {
  const Theme t = theme(dark);
  const double u = width / 1440.0;  // one point of a 1440-point-wide window
  grey(cr, t.background);
  cairo_paint(cr);

  grey(cr, t.bar);
  cairo_rectangle(cr, 0, 0, width, 44 * u);
  cairo_rectangle(cr, 0, height - 64 * u, width, 64 * u);
  cairo_fill(cr);
  grey(cr, t.bar_text);
  text_at(cr, 16 * u, 29 * u, 15 * u, "Zoom Meeting");
  text_at(cr, width - 120 * u, 29 * u, 15 * u, "View");
  const char* tools[] = {"Mute",         "Stop Video", "Security",  "Participants", "Chat",
                         "Share Screen", "Record",     "Reactions", "Leave"};
  double x = 40 * u;
  for (const char* tool : tools) {
    text_at(cr, x, height - 26 * u, 14 * u, tool);
    x += 130 * u;
  }

  const double chat_width = 320 * u;
  grey(cr, t.bar);
  cairo_rectangle(cr, width - chat_width, 44 * u, chat_width, height - 108 * u);
  cairo_fill(cr);
  grey(cr, t.bar_text);
  const char* chat[] = {"Chat", "From me to everyone:", "Can everyone hear me?", "Slides are in the folder",
                        "Type message here..."};
  double y = 80 * u;
  for (const char* line : chat) {
    text_at(cr, width - chat_width + 16 * u, y, 13 * u, line);
    y += 34 * u;
  }

  const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(names.size()))));
  const int rows = (static_cast<int>(names.size()) + cols - 1) / cols;
  const double gap = 8 * u, left = gap, top = 44 * u + gap;
  const double tile_w = (width - chat_width - gap * (cols + 1)) / cols;
  const double tile_h = (height - 108 * u - gap * (rows + 1)) / rows;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const double tx = left + static_cast<double>(i % cols) * (tile_w + gap);
    const double ty = top + static_cast<double>(i / cols) * (tile_h + gap);
    grey(cr, t.tile);
    cairo_rectangle(cr, tx, ty, tile_w, tile_h);
    cairo_fill(cr);
    const std::string label = i == 0 ? names[i] + " (Host)" : names[i];
    const double size = 15 * u;
    const cairo_text_extents_t ext = text_extents(cr, size, label);
    grey(cr, t.label);
    cairo_rectangle(cr, tx + 6 * u, ty + tile_h - 34 * u, ext.x_advance + 16 * u, 28 * u);
    cairo_fill(cr);
    grey(cr, t.text);
    text_at(cr, tx + 14 * u, ty + tile_h - 14 * u, size, label);
  }
}

// The scene as a BGRA image of `width` pixels and the 1440:900 shape of a
// meeting window (cairo's ARGB32 is BGRA in memory on little-endian hosts),
// drawn `shift` pixels right and down as another capture of it may be.
struct Bgra {
  std::uint32_t width = 0, height = 0, stride = 0;
  std::vector<std::uint8_t> pixels;
};

inline Bgra render_meeting(std::uint32_t width, const std::vector<std::string>& names, bool dark,
                           double shift = 0) {
  const auto height = static_cast<std::uint32_t>(std::lround(width * 900.0 / 1440.0));
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, shift, shift);
  draw_meeting(cr, width, height, names, dark);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  Bgra out;
  out.width = width;
  out.height = height;
  out.stride = static_cast<std::uint32_t>(cairo_image_surface_get_stride(surface));
  const auto* data = cairo_image_surface_get_data(surface);
  out.pixels.assign(data, data + static_cast<std::size_t>(out.stride) * height);
  cairo_surface_destroy(surface);
  return out;
}

// Frees what cairo and fontconfig keep for the life of the process, so that a
// leak checker at exit sees only the program's own memory.
inline void release_font_caches() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace plinthora::testing
