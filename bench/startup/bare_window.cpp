// The baseline of the start-up benchmark: the least a WebKitGTK program does
// to show a page in a 1280×800 frameless window, and, given a cookie file, to
// keep a sign-in across runs the way a browser does (the engine's own store).
//
//   lumenbox_bare_window [--cookies FILE] [--print-title] [PAGE]
//
// PAGE is a URL, or a file (default: the source tree's loading page). With
// --print-title each title the page takes is printed on a line of its own
// (a benchmark page reports its figures so).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

void print_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  std::printf("%s\n", title != nullptr ? title : "");
  std::fflush(stdout);
}

gboolean quit_on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// A URL stays as it is; a file becomes its file:// URL.
gchar* page_uri(const char* page) {
  if (std::strstr(page, "://") != nullptr) return g_strdup(page);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(page, nullptr, &error);
  if (uri == nullptr) {
    g_printerr("bare window: %s: %s\n", page, error->message);
    g_error_free(error);
  }
  return uri;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* cookies = nullptr;
  bool titles = false;
  int next = 1;
  for (; next < argc; ++next) {
    if (std::strcmp(argv[next], "--cookies") == 0 && next + 1 < argc) {
      cookies = argv[++next];
    } else if (std::strcmp(argv[next], "--print-title") == 0) {
      titles = true;
    } else {
      break;
    }
  }
  gchar* uri = page_uri(argc > next ? argv[next] : LUMENBOX_LOADING_PAGE);
  if (uri == nullptr) return 1;

  if (cookies != nullptr) {
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(webkit_web_context_get_default()),
                                                 cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Lumenbox bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  if (titles) g_signal_connect(view, "notify::title", G_CALLBACK(print_title), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);

  g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
  g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
  gtk_main();
  return 0;
}
