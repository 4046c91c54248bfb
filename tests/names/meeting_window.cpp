// A window for the names tests under Xvfb: the rendered meeting scene in a
// GTK window whose WM_CLASS, title, size and position the test chooses.
//
//   meeting_window INSTANCE CLASS TITLE WIDTHxHEIGHT X,Y light|dark FIRST COUNT
//
// shows tiles with COUNT names of the scene's list, starting at FIRST.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/meeting_scene.hpp"

namespace {

struct Scene {
  std::vector<std::string> names;
  bool dark = false;
};

gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const auto* scene = static_cast<const Scene*>(data);
  plinthora::testing::draw_meeting(cr, gtk_widget_get_allocated_width(widget),
                                   gtk_widget_get_allocated_height(widget), scene->names, scene->dark);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: %s INSTANCE CLASS TITLE WxH X,Y light|dark FIRST COUNT\n", argv[0]);
    return 2;
  }
  g_set_prgname(argv[1]);
  gdk_set_program_class(argv[2]);
  gtk_init(nullptr, nullptr);
  int width = 0, height = 0, x = 0, y = 0;
  if (std::sscanf(argv[4], "%dx%d", &width, &height) != 2 || std::sscanf(argv[5], "%d,%d", &x, &y) != 2)
    return 2;
  Scene scene;
  scene.dark = std::string(argv[6]) == "dark";
  const auto& all = plinthora::testing::participant_names();
  const int first = std::atoi(argv[7]), count = std::atoi(argv[8]);
  for (int i = first; i < first + count && i < static_cast<int>(all.size()); ++i)
    scene.names.push_back(all[i]);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[3]);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), x, y);
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(draw), &scene);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
