#pragma once
// The test windows as GTK has them: found by title, and drawn into an image
// of their own to read their pixels. Main thread only.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

namespace engine {

// The open toplevel window titled `title`; null when there is none.
GtkWidget* toplevel_titled(const char* title);

// Draws `widget` as it is now and hands each pixel (0xRRGGBB) to `visit`,
// row by row; returns how many there were (0 when it has no size yet).
long for_each_drawn_pixel(GtkWidget* widget, const std::function<void(std::uint32_t rgb)>& visit);

}  // namespace engine
