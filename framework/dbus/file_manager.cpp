// Revealing a file through the desktop's file manager.
#include "framework/dbus/session_bus.h"
#include "framework/file_manager.h"
#include "framework/gtk/glib_ptr.h"
#include "framework/url_opener.h"

namespace fw {

namespace {

// g_filename_to_uri accepts absolute paths only and returns null otherwise; that null becomes an
// empty string, which show_in_folder and open_folder test for.
std::string file_uri(const std::filesystem::path& path) {
  const gtk::GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

struct PendingReveal {
  AppHandle app;
  std::string folder_uri;
};

// Without a file manager that answers, the folder goes to its default handler.
void open_folder(const PendingReveal& reveal) {
  if (!reveal.folder_uri.empty()) open_url(reveal.app, reveal.folder_uri);
}

}  // namespace

void show_in_folder(const AppHandle& app, const std::filesystem::path& file) {
  std::error_code unknown;
  std::filesystem::path absolute = std::filesystem::absolute(file, unknown);
  // When the path cannot be made absolute it is used as given; if it is relative, both URIs below
  // come out empty and nothing is opened.
  if (unknown) absolute = file;
  auto item = file_uri(absolute);
  PendingReveal reveal{app, file_uri(absolute.parent_path())};
  if (item.empty()) {
    open_folder(reveal);
    return;
  }
  dbus::session_bus(app)->run([item, reveal](GDBusConnection* bus, const std::string&) {
    if (!bus) {
      open_folder(reveal);
      return;
    }
    // "^as" reads up to the null entry and copies the strings, so this array may end with the
    // lambda.
    const gchar* items[] = {item.c_str(), nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
          const gtk::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          if (!reply) open_folder(*pending);
        },
        new PendingReveal(reveal));
  });
}

}  // namespace fw
