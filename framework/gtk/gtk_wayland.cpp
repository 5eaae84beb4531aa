#include "framework/gtk/gtk_wayland.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace fw::gtk {

namespace {

// GDK makes the window's Wayland surface anew at each show, with the
// program's name as its id; the map that follows is the first moment the
// surface takes another, and it reaches the compositor with the first frame.
void on_map(GtkWidget* widget, gpointer) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkWindow* native = gtk_widget_get_window(widget);
  if (native == nullptr || !GDK_IS_WAYLAND_WINDOW(native)) return;
  GtkApplication* application = gtk_window_get_application(GTK_WINDOW(widget));
  const gchar* id = application ? g_application_get_application_id(G_APPLICATION(application)) : nullptr;
  if (id != nullptr) gdk_wayland_window_set_application_id(native, id);
#else
  (void)widget;
#endif
}

}  // namespace

void name_window_by_application(GtkWindow* window) {
  g_signal_connect_after(window, "map", G_CALLBACK(on_map), nullptr);
}

}  // namespace fw::gtk
