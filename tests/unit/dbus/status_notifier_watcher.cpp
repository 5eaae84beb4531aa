// A StatusNotifierWatcher as a desktop panel runs it, for tests: owns
// org.kde.StatusNotifierWatcher on the session bus, keeps the items and hosts
// that register (until their names leave the bus), and appends one line per
// change to a record file: "registered <service> <sender>",
// "unregistered <item>", "host <service>". Ends with status 0 on SIGTERM or
// SIGINT; status 1 when the name is taken.
//
// With --host it is also the host that shows the items, in one process as a
// panel's notification area is: a host is registered from the start. Without
// it, it is a watcher that no host has come to, which shows no icon at all.
//
//   status_notifier_watcher RECORD_FILE [--host]
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "status_notifier_watcher_glue.h"

namespace {

struct Watcher {
  FwDbusStatusNotifierWatcher* skeleton = nullptr;
  GMainLoop* loop = nullptr;
  std::FILE* record = nullptr;
  std::map<std::string, guint> items;  // "<bus name><object path>" → its name watch
  std::map<std::string, guint> hosts;  // bus name → its name watch
  bool own_host = false;               // the watcher's process shows the items too
  // Exit status that main returns; on_bus and on_name_lost set it to 1 before they quit the loop,
  // while a signal leaves it at 0.
  int status = 0;
};

// Flushes each line at once, so a process reading the record file while this one runs sees the
// change without waiting for stdio's buffer to fill.
void note(Watcher& watcher, const std::string& line) {
  std::fprintf(watcher.record, "%s\n", line.c_str());
  std::fflush(watcher.record);
}

// Rebuilds the whole property from the map, so call it after the map has changed. The pointers
// borrow the map's keys and last only while those entries stay. An empty map gives just the
// terminator, an empty list.
void publish_items(Watcher& watcher) {
  std::vector<const gchar*> names;
  for (const auto& [item, watch] : watcher.items) names.push_back(item.c_str());
  names.push_back(nullptr);
  fw_dbus_status_notifier_watcher_set_registered_status_notifier_items(watcher.skeleton,
                                                                        names.data());
}

// Data of one name watch: which entry to drop when that name leaves the bus. The watch owns it and
// free_vanishing deletes it.
struct Vanishing {
  Watcher* watcher;
  std::string key;
};

// Drops `key` and stops watching its name (which frees the watch's data);
// false when it was not there.
bool forget(std::map<std::string, guint>& registry, const std::string& key) {
  auto found = registry.find(key);
  if (found == registry.end()) return false;
  // The id is copied out first because erase destroys the node that holds it.
  const guint watch = found->second;
  registry.erase(found);
  g_bus_unwatch_name(watch);
  return true;
}

void on_item_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* vanishing = static_cast<Vanishing*>(data);
  Watcher& watcher = *vanishing->watcher;
  // A copy, because forget ends the watch that owns `vanishing`, and the key is still needed for
  // the signal and the record line.
  const std::string key = vanishing->key;
  if (!forget(watcher.items, key)) return;
  // The property changes before the signal goes out, so a client that reads the list on the signal
  // no longer finds the item.
  publish_items(watcher);
  fw_dbus_status_notifier_watcher_emit_status_notifier_item_unregistered(watcher.skeleton,
                                                                        key.c_str());
  note(watcher, "unregistered " + key);
}

void on_host_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* vanishing = static_cast<Vanishing*>(data);
  Watcher& watcher = *vanishing->watcher;
  if (!forget(watcher.hosts, std::string(vanishing->key))) return;
  if (watcher.hosts.empty() && !watcher.own_host) {
    fw_dbus_status_notifier_watcher_set_is_status_notifier_host_registered(watcher.skeleton, FALSE);
    fw_dbus_status_notifier_watcher_emit_status_notifier_host_unregistered(watcher.skeleton);
  }
}

void free_vanishing(gpointer data) { delete static_cast<Vanishing*>(data); }

// Passes no appeared callback, only the vanished one. GLib also calls that one when the name has
// no owner at the start, so an item registered under an unowned name is dropped again soon after.
// Returns the watch id that forget needs.
guint watch_until_gone(GDBusConnection* bus, const std::string& name, Watcher& watcher,
                       const std::string& key, GBusNameVanishedCallback vanished) {
  return g_bus_watch_name_on_connection(bus, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                        vanished, new Vanishing{&watcher, key}, free_vanishing);
}

// The service is a bus name (its item at /StatusNotifierItem) or an object
// path on the caller's connection.
gboolean on_register_item(FwDbusStatusNotifierWatcher* skeleton, GDBusMethodInvocation* invocation,
                          const gchar* service, gpointer data) {
  auto& watcher = *static_cast<Watcher*>(data);
  const std::string sender = g_dbus_method_invocation_get_sender(invocation);
  const std::string given = service;
  const bool is_path = !given.empty() && given[0] == '/';
  const std::string bus_name = is_path ? sender : given;
  // From sender ":1.9", "/org/app/Item" gives ":1.9/org/app/Item", while "org.app.Item" gives
  // "org.app.Item/StatusNotifierItem".
  const std::string key = bus_name + (is_path ? given : "/StatusNotifierItem");
  // An empty service is not a path, so it arrives here as an empty bus name and is refused too,
  // before anything is recorded.
  if (!g_dbus_is_name(bus_name.c_str())) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "not a bus name or object path: %s", service);
    // TRUE tells GDBus that the call was handled; the error above was already its reply.
    return TRUE;
  }
  // Written for repeated registrations too, with the service as given and not the key.
  note(watcher, "registered " + given + " " + sender);
  // A known key gets no second watch, whose id would overwrite the first in the map, and no second
  // signal; the caller still gets a normal reply.
  if (!watcher.items.contains(key)) {
    GDBusConnection* bus = g_dbus_method_invocation_get_connection(invocation);
    watcher.items[key] = watch_until_gone(bus, bus_name, watcher, key, on_item_vanished);
    publish_items(watcher);
    fw_dbus_status_notifier_watcher_emit_status_notifier_item_registered(skeleton, key.c_str());
  }
  fw_dbus_status_notifier_watcher_complete_register_status_notifier_item(skeleton, invocation);
  return TRUE;
}

gboolean on_register_host(FwDbusStatusNotifierWatcher* skeleton, GDBusMethodInvocation* invocation,
                          const gchar* service, gpointer data) {
  auto& watcher = *static_cast<Watcher*>(data);
  const std::string sender = g_dbus_method_invocation_get_sender(invocation);
  // A service that is no valid bus name, such as an object path, makes the caller's own connection
  // the host to watch.
  const std::string name = g_dbus_is_name(service) ? service : sender;
  note(watcher, std::string("host ") + service);
  if (!watcher.hosts.contains(name)) {
    GDBusConnection* bus = g_dbus_method_invocation_get_connection(invocation);
    watcher.hosts[name] = watch_until_gone(bus, name, watcher, name, on_host_vanished);
    // Set again for each new host, together with the signal; on_host_vanished clears it only once
    // no host is left.
    fw_dbus_status_notifier_watcher_set_is_status_notifier_host_registered(skeleton, TRUE);
    fw_dbus_status_notifier_watcher_emit_status_notifier_host_registered(skeleton);
  }
  fw_dbus_status_notifier_watcher_complete_register_status_notifier_host(skeleton, invocation);
  return TRUE;
}

// GLib calls this once connected but before it asks for the name, so the object is already
// exported when clients see the name appear.
void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
  auto& watcher = *static_cast<Watcher*>(data);
  GError* error = nullptr;
  if (!g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(watcher.skeleton), bus,
                                        "/StatusNotifierWatcher", &error)) {
    std::fprintf(stderr, "status_notifier_watcher: %s\n", error->message);
    g_error_free(error);
    watcher.status = 1;
    g_main_loop_quit(watcher.loop);
  }
}

// The "owner" line tells a reader of the record file that registrations can now arrive.
void on_name_acquired(GDBusConnection*, const gchar* name, gpointer data) {
  note(*static_cast<Watcher*>(data), std::string("owner ") + name);
}

// Runs when another process holds the name, when it is lost later, and when no bus connection
// could be made at all.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
  auto& watcher = *static_cast<Watcher*>(data);
  std::fprintf(stderr, "status_notifier_watcher: %s is not ours\n", name);
  watcher.status = 1;
  g_main_loop_quit(watcher.loop);
}

// GLib dispatches this from the main loop and not inside the signal handler, so quitting the loop
// here is allowed. Keeping the source means a repeated signal merely quits again.
gboolean on_signal(gpointer data) {
  g_main_loop_quit(static_cast<Watcher*>(data)->loop);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool own_host = argc == 3 && std::string(argv[2]) == "--host";
  if (argc != 2 && !own_host) {
    std::fprintf(stderr, "usage: status_notifier_watcher RECORD_FILE [--host]\n");
    return 2;
  }
  Watcher watcher;
  watcher.record = std::fopen(argv[1], "a");
  if (watcher.record == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  watcher.loop = g_main_loop_new(nullptr, FALSE);
  watcher.skeleton = fw_dbus_status_notifier_watcher_skeleton_new();
  fw_dbus_status_notifier_watcher_set_protocol_version(watcher.skeleton, 0);
  watcher.own_host = own_host;
  fw_dbus_status_notifier_watcher_set_is_status_notifier_host_registered(watcher.skeleton,
                                                                        own_host ? TRUE : FALSE);
  if (own_host) note(watcher, "host (own)");
  publish_items(watcher);
  g_signal_connect(watcher.skeleton, "handle-register-status-notifier-item",
                   G_CALLBACK(on_register_item), &watcher);
  g_signal_connect(watcher.skeleton, "handle-register-status-notifier-host",
                   G_CALLBACK(on_register_host), &watcher);
  g_unix_signal_add(SIGTERM, on_signal, &watcher);
  g_unix_signal_add(SIGINT, on_signal, &watcher);
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name_acquired,
                                     on_name_lost, &watcher, nullptr);
  g_main_loop_run(watcher.loop);
  g_bus_unown_name(owner);
  std::fclose(watcher.record);
  return watcher.status;
}
