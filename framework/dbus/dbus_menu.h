#pragma once
// A flat menu as the com.canonical.dbusmenu protocol shows it to a panel:
// item ids, item properties and the layout tree. Pure functions over GVariant.
#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/tray.h"

namespace fw::dbus {

// The root of the layout; the menu's items are its children, ids 1..n in order.
inline constexpr int menu_root_id = 0;

// The item behind a protocol id, nothing for the root or an unknown id.
const TrayMenuItem* menu_item(const TrayMenu& menu, int id);
bool has_menu_id(const TrayMenu& menu, int id);

// The label as the protocol reads it: an underscore marks an access key, so
// a literal one is doubled.
std::string menu_label(const std::string& label);

// The properties of an id (a{sv}), only those in `names` unless it is empty;
// a floating reference. Nothing for an unknown id.
GVariant* menu_properties(const TrayMenu& menu, int id, const std::vector<std::string>& names);

// The layout (ia{sv}av) from `parent` down to `depth` levels (-1: all), a
// floating reference; nothing for an unknown parent.
GVariant* menu_layout(const TrayMenu& menu, int parent, int depth,
                      const std::vector<std::string>& names);

// ItemsPropertiesUpdated's arguments (a(ia{sv}), a(ias)) from `before` to
// `after`, when the two menus have the same items in kind and number;
// nothing when the layout changed or no property did.
GVariant* menu_property_changes(const TrayMenu& before, const TrayMenu& after);

}  // namespace fw::dbus
