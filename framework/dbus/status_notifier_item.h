#pragma once
// The notification-area icon on the session bus: a StatusNotifierItem with
// its menu exported as com.canonical.dbusmenu, registered with the desktop's
// StatusNotifierWatcher now and whenever one appears later.
#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/runtime.h"

namespace fw::dbus {

inline constexpr const char* item_object_path = "/StatusNotifierItem";
inline constexpr const char* menu_object_path = "/MenuBar";
inline constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
inline constexpr const char* watcher_path = "/StatusNotifierWatcher";

// The icon as the protocol carries it, a(iiay): width, height and ARGB32
// pixels in network byte order, from row-by-row RGBA; with `more`, every size
// once, smallest first. Broken icons are left out. A floating reference.
GVariant* icon_pixmap(const Icon& icon, const std::vector<Icon>& more = {});

// The item's well-known name, org.kde.StatusNotifierItem-<pid>-<n>, with n
// counting the items of this process from 1.
std::string next_item_name();

// An icon on `bus` (its own reference is taken), shown at once. `item_id` is
// the item's Id for the desktop (the application's identifier). Without a
// bus the icon shows nowhere and its operations still succeed. Fails when its
// objects cannot be exported (another icon holds them on this connection).
// The bus calls are answered in the caller's thread-default main context,
// which must be running.
Result<std::unique_ptr<NativeTray>> create_status_notifier_item(GDBusConnection* bus,
                                                                const std::string& item_id,
                                                                const TrayOptions& options,
                                                                TraySink& sink);

}  // namespace fw::dbus
