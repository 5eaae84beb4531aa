/*
 * Finds a toplevel by its exact title and reads a widget's pixels by drawing it into an image in
 * memory, so that a test can pass the window from the first function to the second and count
 * colours.
 */
#include "tests/engine/drawn_window.h"

#include <string>

namespace engine {

GtkWidget* toplevel_titled(const char* title) {
  GList* list = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = list; item; item = item->next) {
    const gchar* its = gtk_window_get_title(GTK_WINDOW(item->data));
    if (its != nullptr && std::string(its) == title) found = GTK_WIDGET(item->data);
  }
  g_list_free(list);
  return found;
}

long for_each_drawn_pixel(GtkWidget* widget, const std::function<void(std::uint32_t rgb)>& visit) {
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  // GTK gives a widget an allocation of 1 by 1 until it is laid out, so that size counts as none.
  if (width <= 1 || height <= 1) return 0;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    // The top byte of an RGB24 pixel is unused, so it is masked off.
    for (int x = 0; x < width; ++x) visit(row[x] & 0xffffff);
  }
  cairo_surface_destroy(surface);
  return static_cast<long>(width) * height;
}

}  // namespace engine
