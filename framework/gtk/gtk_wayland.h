#pragma once
// What a window does differently on a Wayland display.
#include <gtk/gtk.h>

namespace fw::gtk {

// On Wayland the desktop matches a window to its menu entry by the window's
// application id, which GTK 3 takes from the program's name; from each map
// on, the window names its application's identifier instead (the entry's
// file name). Nothing changes on other displays.
void name_window_by_application(GtkWindow* window);

}  // namespace fw::gtk
