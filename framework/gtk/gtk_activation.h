#pragma once
// The single-instance application, which hands a launcher's activation token
// on to the running instance and, as the instance that runs starts up, has
// the fonts load alongside the toolkit's own start.
#include <gtk/gtk.h>

namespace fw::gtk {

// A GtkApplication (as gtk_application_new makes one) that, when a launch
// hands its command line over to the running instance, sends along the
// activation token its launcher gave it. GTK 3 sends only a token found in
// DESKTOP_STARTUP_ID; Wayland launchers set XDG_ACTIVATION_TOKEN, which the
// running instance needs to be allowed to raise its window. The token is
// taken out of the environment, so child processes do not inherit it.
GtkApplication* new_application(const char* id, GApplicationFlags flags);

}  // namespace fw::gtk
