/*
 * Reads and writes the dark preference and theme name of the default GtkSettings; a write first
 * reads the current values to compare. Without default settings, a read gives a default
 * ToolkitTheme and a write does nothing.
 */
#include "framework/gtk/gtk_color_scheme.h"

#include <gtk/gtk.h>

#include "framework/gtk/glib_ptr.h"

namespace fw::gtk {

ToolkitTheme read_toolkit_theme() {
  ToolkitTheme theme;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return theme;
  gboolean prefer_dark = FALSE;
  gchar* named = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &named,
               nullptr);
  // g_object_get hands out a copy of the string, which the caller must free.
  GCharPtr name(named);
  theme.prefer_dark = prefer_dark != FALSE;
  if (name) theme.theme_name = name.get();
  return theme;
}

void set_toolkit_theme(const ToolkitTheme& theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  // Only what differs: each change has every window and page restyle.
  const ToolkitTheme now = read_toolkit_theme();
  if (now.prefer_dark != theme.prefer_dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme.prefer_dark ? TRUE : FALSE, nullptr);
  // An empty name, as a read gives when none is set, leaves the current theme alone.
  if (now.theme_name != theme.theme_name && !theme.theme_name.empty())
    g_object_set(settings, "gtk-theme-name", theme.theme_name.c_str(), nullptr);
}

}  // namespace fw::gtk
