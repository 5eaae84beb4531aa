// A file manager's side of a drag, for the drop tests: a window whose one
// area, pressed and dragged, offers the files named on the command line under
// the drag targets given, as a file manager offers them.
//
// Usage: drag_source --targets TARGET[,TARGET...] FILE-OR-URI...
// (an argument with "://" in it is offered as the URI it is, as a browser
// offers a link).
// It prints "ready" once shown, "get TARGET" each time the drop site asks
// for the data as TARGET, and "end" when the drag is over.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  GdkAtom target = gtk_selection_data_get_target(data);
  gchar* name = gdk_atom_name(target);
  const std::string target_name = name;
  g_free(name);
  print("get " + target_name);
  std::string lines;
  for (const auto& uri : uris) lines += uri + "\r\n";
  if (target_name == "text/uri-list") {
    std::vector<gchar*> list;
    for (auto& uri : uris) list.push_back(const_cast<gchar*>(uri.c_str()));
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  } else if (target_name == "x-special/gnome-copied-files") {
    const std::string text = "copy\n" + lines;
    gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(text.data()),
                           static_cast<gint>(text.size()));
  } else {
    gtk_selection_data_set_text(data, lines.c_str(), -1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::vector<std::string> target_names;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--targets") == 0 && i + 1 < argc) {
      gchar** names = g_strsplit(argv[++i], ",", -1);
      for (gchar** name = names; *name != nullptr; ++name) target_names.emplace_back(*name);
      g_strfreev(names);
      continue;
    }
    if (std::strstr(argv[i], "://") != nullptr) {
      uris.emplace_back(argv[i]);
      continue;
    }
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (uri == nullptr) return 2;
    uris.emplace_back(uri);
    g_free(uri);
  }
  if (target_names.empty() || uris.empty()) {
    std::fprintf(stderr, "usage: drag_source --targets TARGET[,TARGET...] FILE-OR-URI...\n");
    return 2;
  }
  std::vector<GtkTargetEntry> targets;
  for (guint i = 0; i < target_names.size(); ++i)
    targets.push_back({const_cast<gchar*>(target_names[i].c_str()), 0, i});

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets.data(), static_cast<gint>(targets.size()),
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(area, "drag-begin",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { print("begin"); }), nullptr);
  g_signal_connect(area, "drag-failed",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) -> gboolean {
                     print("failed " + std::to_string(static_cast<int>(result)));
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { print("end"); }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     print("ready");
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
