// The baseline of the start-up benchmark: the least a WebKitGTK program does
// to show the loading page in a 1280×800 frameless window.
//
//   lumenbox_bare_window [PAGE]    (default: the source tree's loading page)
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

namespace {

gboolean quit_on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* page = argc > 1 ? argv[1] : LUMENBOX_LOADING_PAGE;

  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(page, nullptr, &error);
  if (uri == nullptr) {
    g_printerr("bare window: %s: %s\n", page, error->message);
    g_error_free(error);
    return 1;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Lumenbox bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);

  g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
  g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
  gtk_main();
  return 0;
}
