// A file manager's side of a drag, for the drop tests: a window whose one
// area, pressed and dragged, offers the files named on the command line under
// the drag targets given, as a file manager offers them.
//
// Usage: drag_source --targets TARGET[,TARGET...] FILE-OR-URI...
// (an argument with "://" in it is offered as the URI it is, as a browser
// offers a link). Under the file-transfer portal's target it offers the files
// as a sandboxed program's GTK does: registered with the document portal,
// the data is the transfer's key.
// It prints "ready" once shown, "get TARGET" each time the drop site asks
// for the data as TARGET ("key KEY" for the portal's), and "end" when the drag is over.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Filled by main before the GTK loop starts and only read by on_data_get afterwards.
std::vector<std::string> uris;

// Flushed line by line, because output to a log file is otherwise held in a buffer and a test
// polling that file would not see it in time.
void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// StartTransfer, AddFiles (the files as descriptors), the key; "" when the portal refuses.
std::string portal_transfer_key() {
  GError* error = nullptr;
  // Kept for the whole run: the portal ends a transfer when its sender leaves the bus.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    print(std::string("portal: ") + error->message);
    g_error_free(error);
    return "";
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "writable", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "autostop", g_variant_new_boolean(TRUE));
  GVariant* started = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Documents", "/org/freedesktop/portal/documents",
      "org.freedesktop.portal.FileTransfer", "StartTransfer", g_variant_new("(a{sv})", &options),
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (started == nullptr) {
    print(std::string("portal: ") + error->message);
    g_error_free(error);
    return "";
  }
  const gchar* key_text = nullptr;
  g_variant_get(started, "(&s)", &key_text);
  const std::string key = key_text;
  g_variant_unref(started);
  GUnixFDList* fds = g_unix_fd_list_new();
  GVariantBuilder handles;
  g_variant_builder_init(&handles, G_VARIANT_TYPE("ah"));
  for (const auto& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    const int fd = path ? open(path, O_PATH | O_CLOEXEC) : -1;
    g_free(path);
    if (fd < 0) continue;
    const int index = g_unix_fd_list_append(fds, fd, nullptr);
    close(fd);
    g_variant_builder_add(&handles, "h", index);
  }
  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
  GVariant* added = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.portal.Documents", "/org/freedesktop/portal/documents",
      "org.freedesktop.portal.FileTransfer", "AddFiles", g_variant_new("(saha{sv})", key.c_str(), &handles, &none),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, fds, nullptr, nullptr, &error);
  g_object_unref(fds);
  if (added == nullptr) {
    print(std::string("portal: ") + error->message);
    g_error_free(error);
    return "";
  }
  g_variant_unref(added);
  return key;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  GdkAtom target = gtk_selection_data_get_target(data);
  gchar* name = gdk_atom_name(target);
  const std::string target_name = name;
  g_free(name);
  print("get " + target_name);
  std::string lines;
  for (const auto& uri : uris) lines += uri + "\r\n";
  if (target_name == "application/vnd.portal.filetransfer") {
    // As a sandboxed program's GTK offers its files: registered with the
    // document portal's file transfer, the drop gets the transfer's key.
    const std::string key = portal_transfer_key();
    print("key " + key);
    gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(key.c_str()),
                           static_cast<gint>(key.size() + 1));
    return;
  }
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
