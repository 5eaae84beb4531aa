#pragma once
// A notification-area host for the tests that need one: the tests'
// StatusNotifierWatcher on the world's session bus, which is also the host
// that shows the items, as a panel's notification area is. Without it the
// desktop has no tray, as stock GNOME has none; with the watcher alone (a
// desktop whose panel left, its watcher still running) there is no tray
// either.
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/process.h"

namespace desktop {

inline bool tray_host_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned != FALSE;
}

enum class TrayHosting { shown, watcher_only };

// Starts the watcher and waits until it owns its name; nothing on failure.
inline std::optional<Process> start_tray_host(const std::filesystem::path& log_dir,
                                              TrayHosting hosting = TrayHosting::shown) {
  std::vector<std::string> argv{STATUS_NOTIFIER_WATCHER_PATH, (log_dir / "tray-host.record").string()};
  if (hosting == TrayHosting::shown) argv.push_back("--host");
  auto watcher = Process::start(argv, log_dir / "tray-host.log");
  if (!watcher) return std::nullopt;
  for (int i = 0; i < 500; ++i) {
    if (tray_host_running()) return watcher;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace desktop
