// The dock's progress over the program's icon.
#include <algorithm>

#include "framework/dbus/session_bus.h"
#include "framework/launcher_entry.h"

namespace fw {

namespace {

constexpr const char* entry_interface = "com.canonical.Unity.LauncherEntry";

}  // namespace

std::string launcher_entry_uri(const std::string& identifier) {
  return "application://" + identifier + ".desktop";
}

void show_launcher_progress(const AppHandle& app, std::optional<double> progress) {
  const std::string uri = launcher_entry_uri(app.context().identifier);
  // Any object path will do: docks listen to the signal from every sender and
  // match the entry by its desktop file id. This is the path libunity uses.
  const std::string path = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(uri.c_str()));
  dbus::session_bus(app)->run([uri, path, progress](GDBusConnection* bus, const std::string&) {
    if (!bus) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "progress",
                          g_variant_new_double(std::clamp(progress.value_or(0.0), 0.0, 1.0)));
    g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(progress.has_value()));
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), entry_interface, "Update",
                                  g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
  });
}

}  // namespace fw
