// The desktop's appearance from the Settings portal
// (org.freedesktop.portal.Settings), read and followed on the bus thread;
// the answers reach the main thread.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/app.h"
#include "framework/appearance.h"
#include "framework/dbus/session_bus.h"
#include "framework/gtk/glib_ptr.h"

namespace fw {
namespace {

using gtk::GCharPtr;
using gtk::GErrorOut;
using gtk::VariantPtr;

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* scheme_key = "color-scheme";
constexpr const char* contrast_key = "contrast";

struct PortalWatch {
  explicit PortalWatch(AppHandle owner) : app(std::move(owner)) {}
  AppHandle app;
  std::function<void(const Appearance&)> changed;  // main thread
  // Bus thread only, from here on.
  GDBusConnection* bus = nullptr;
  // Portals before version 2 have Read only, which wraps the value once more.
  const char* read_method = "ReadOne";
  std::optional<std::uint32_t> scheme;
  std::optional<std::uint32_t> contrast;
  bool answered = false;
  std::optional<Appearance> delivered;
};

using WatchPtr = std::shared_ptr<PortalWatch>;

Appearance appearance_of(const PortalWatch& watch) {
  return Appearance{portal_color_scheme(watch.scheme), portal_high_contrast(watch.contrast)};
}

void deliver(const WatchPtr& watch, const Appearance& appearance) {
  if (watch->delivered == appearance) return;
  watch->delivered = appearance;
  (void)watch->app.post([watch, appearance] { watch->changed(appearance); });
}

// No portal: the toolkit's own say, read on the main thread.
void deliver_toolkit_say(const WatchPtr& watch) {
  watch->answered = true;
  (void)watch->app.post([watch] { watch->changed(Appearance{watch->app.toolkit_color_scheme(), false}); });
}

// The number inside however many variants wrap it; nothing for another type.
std::optional<std::uint32_t> unwrapped_number(GVariant* value) {
  VariantPtr inner(g_variant_ref(value));
  while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT))
    inner.reset(g_variant_get_variant(inner.get()));
  std::optional<std::uint32_t> number;
  if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) number = g_variant_get_uint32(inner.get());
  if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_INT32) && g_variant_get_int32(inner.get()) >= 0)
    number = static_cast<std::uint32_t>(g_variant_get_int32(inner.get()));
  return number;
}

void remember(PortalWatch& watch, const char* key, std::optional<std::uint32_t> value) {
  if (g_strcmp0(key, scheme_key) == 0) watch.scheme = value;
  if (g_strcmp0(key, contrast_key) == 0) watch.contrast = value;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  const WatchPtr& watch = *static_cast<WatchPtr*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* boxed = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &boxed);
  const VariantPtr value(boxed);
  if (g_strcmp0(space, appearance_namespace) == 0) remember(*watch, key, unwrapped_number(value.get()));
  // Before the first answer, the reads still under way deliver.
  if (watch->answered) deliver(watch, appearance_of(*watch));
}

void read_key(const WatchPtr& watch, const char* key);

struct PendingRead {
  WatchPtr watch;
  const char* key;
};

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  const WatchPtr& watch = pending->watch;
  GErrorOut error;
  const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (reply == nullptr) {
    const bool unknown_method = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    const GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
    const bool no_such_key = g_strcmp0(remote.get(), "org.freedesktop.portal.Error.NotFound") == 0;
    if (unknown_method && g_strcmp0(watch->read_method, "ReadOne") == 0) {
      watch->read_method = "Read";
      read_key(watch, pending->key);
      return;
    }
    // A portal that does not know the scheme says no preference; no portal,
    // or one that fails, leaves it to the toolkit.
    if (g_strcmp0(pending->key, scheme_key) == 0 && !no_such_key) {
      deliver_toolkit_say(watch);
      return;
    }
  } else {
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    const VariantPtr value(boxed);
    remember(*watch, pending->key, unwrapped_number(value.get()));
  }
  if (g_strcmp0(pending->key, scheme_key) == 0) {
    read_key(watch, contrast_key);
    return;
  }
  watch->answered = true;
  deliver(watch, appearance_of(*watch));
}

void read_key(const WatchPtr& watch, const char* key) {
  g_dbus_connection_call(watch->bus, portal_name, portal_path, settings_interface, watch->read_method,
                         g_variant_new("(ss)", appearance_namespace, key), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_read, new PendingRead{watch, key});
}

}  // namespace

void watch_desktop_appearance(const AppHandle& app, std::function<void(const Appearance&)> changed) {
  auto watch = std::make_shared<PortalWatch>(app);
  watch->changed = std::move(changed);
  dbus::session_bus(app)->run([watch](GDBusConnection* bus, const std::string&) {
    if (bus == nullptr) {
      deliver_toolkit_say(watch);
      return;
    }
    watch->bus = bus;
    // Subscribed first, so that no change between the read and its answer is lost.
    g_dbus_connection_signal_subscribe(bus, portal_name, settings_interface, "SettingChanged", portal_path,
                                       appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed,
                                       new WatchPtr(watch),
                                       [](gpointer data) { delete static_cast<WatchPtr*>(data); });
    read_key(watch, scheme_key);
  });
}

}  // namespace fw
