/*
 * Plays a desktop panel towards the program's tray icon, with blocking D-Bus calls on the session
 * bus. The bus connection taken in the constructor is the state the methods share, and each remote
 * request passes through the private call, which turns a missing bus or a failed call into a null
 * reply. The methods above it unpack the reply and release it; item_property is the one that hands
 * a GVariant on, and its caller must unref it. Clicks and activations go through call_error, where
 * an empty string means success. The two free functions read the record file the tests' watcher
 * writes and need no bus.
 */
#include "tests/desktop/tray_panel.h"

#include <fstream>

namespace desktop {

namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
// A program that does not answer makes the call fail after 10 s instead of hanging the test.
constexpr int call_timeout_ms = 10000;

// "&s" borrows the text from the dictionary, and the returned string is a copy that outlives it. A
// missing key, or one of another type, gives the fallback.
std::string lookup_text(GVariant* properties, const char* key, const char* fallback) {
  const gchar* value = nullptr;
  return g_variant_lookup(properties, key, "&s", &value) ? value : fallback;
}

}  // namespace

// The error is dropped: without a session bus bus_ stays null, which connected() reports.
TrayPanel::TrayPanel() { bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

TrayPanel::~TrayPanel() {
  if (bus_ != nullptr) g_object_unref(bus_);
}

std::string TrayPanel::item_name(pid_t pid) {
  // Process 4242 gives "org.kde.StatusNotifierItem-4242-1"; the last number is fixed, so one item
  // per process is assumed.
  return "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
}

GVariant* TrayPanel::call(const std::string& name, const char* path, const char* interface,
                          const char* method, GVariant* args, std::string* error) {
  if (bus_ == nullptr) {
    // The GDBus call would have consumed the floating arguments. No call is made here, so they are
    // sunk and released by hand or they would leak.
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    if (error != nullptr) *error = "no session bus";
    return nullptr;
  }
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, name.c_str(), path, interface, method, args,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
                                                nullptr, &failure);
  // On success *error is left untouched, which is why call_error can start from an empty string
  // and read it as success.
  if (failure != nullptr) {
    if (error != nullptr) *error = failure->message;
    g_error_free(failure);
  }
  return reply;
}

bool TrayPanel::has_owner(const std::string& name) {
  // The bus itself answers this, so it works even while the program is busy. A failed call counts
  // as no owner.
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", name.c_str()));
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

GVariant* TrayPanel::item_property(const std::string& name, const char* property) {
  GVariant* reply = call(name, item_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  // "(v)" takes the value out of its box with a reference of its own, so it survives the release
  // of the reply.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<std::string> TrayPanel::text_property(const std::string& name, const char* property) {
  GVariant* value = item_property(name, property);
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> text;
  // Menu is an object path where the other texts are plain strings. A value of a different type
  // gives nothing.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return text;
}

std::optional<std::vector<PanelEntry>> TrayPanel::menu(const std::string& name, unsigned* revision) {
  // An empty name list asks for all properties; parent 0 with depth -1 asks for the whole tree
  // from the root.
  const gchar* all[] = {nullptr};
  GVariant* reply = call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, all));
  if (reply == nullptr) return std::nullopt;
  guint32 got_revision = 0;
  GVariant* children = nullptr;
  g_variant_get(reply, "(u(ia{sv}@av))", &got_revision, nullptr, nullptr, &children);
  if (revision != nullptr) *revision = got_revision;
  std::vector<PanelEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Children arrive boxed in a variant. Box, content and properties are three references, all
    // released at the end of the round.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    PanelEntry entry;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
    // The menu protocol may leave out a property that has its default value, so an absent one is
    // no error: type becomes "standard", and enabled and toggle_state keep the values PanelEntry
    // starts with.
    entry.type = lookup_text(properties, "type", "standard");
    entry.label = lookup_text(properties, "label", "");
    entry.toggle_type = lookup_text(properties, "toggle-type", "");
    // GVariant writes a gboolean, which is wider than a C++ bool, so entry.enabled cannot be
    // passed directly.
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
    gint32 state = -1;
    if (g_variant_lookup(properties, "toggle-state", "i", &state)) entry.toggle_state = state;
    entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(reply);
  return entries;
}

bool TrayPanel::click(const std::string& name, const std::string& label) {
  // The menu is fetched afresh so that the id sent belongs to the present layout.
  auto entries = menu(name);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    if (entry.label != label) continue;
    // Whether the entry is enabled is not checked: a click on a greyed one is sent as well.
    return call_error(name, "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u))
        .empty();
  }
  return false;
}

bool TrayPanel::activate(const std::string& name) {
  return call_error(name, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0))
      .empty();
}

std::vector<std::string> TrayPanel::watcher_items() {
  GVariant* reply = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierWatcher",
                                       "RegisteredStatusNotifierItems"));
  std::vector<std::string> items;
  if (reply == nullptr) return items;
  GVariant* listed = nullptr;
  g_variant_get(reply, "(v)", &listed);
  if (g_variant_is_of_type(listed, G_VARIANT_TYPE_STRING_ARRAY)) {
    // The array is new but its strings still belong to `listed`, so they are copied before it is
    // released and just the array is freed.
    const gchar** names = g_variant_get_strv(listed, nullptr);
    for (const gchar** name = names; *name != nullptr; ++name) items.emplace_back(*name);
    g_free(names);
  }
  g_variant_unref(listed);
  g_variant_unref(reply);
  return items;
}

std::string TrayPanel::call_error(const std::string& name, const char* interface,
                                  const char* method, GVariant* args) {
  // The menu interface lives on its own object; any other interface is sought on the item's.
  const char* path = g_str_equal(interface, "com.canonical.dbusmenu") ? menu_path : item_path;
  std::string error;
  GVariant* reply = call(name, path, interface, method, args, &error);
  if (reply != nullptr) g_variant_unref(reply);
  return error;
}

std::vector<std::string> watcher_record(const std::filesystem::path& record) {
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int registrations(const std::filesystem::path& record, const std::string& name) {
  int count = 0;
  for (const auto& line : watcher_record(record))
    if (line.rfind("registered " + name + " ", 0) == 0) ++count;
  return count;
}

}  // namespace desktop
