#include "framework/dbus/dbus_menu.h"

#include <algorithm>

#include "framework/gtk/glib_ptr.h"

namespace fw::dbus {
namespace {

bool wanted(const std::vector<std::string>& names, const char* name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Takes over `value`, a floating reference: the builder sinks a wanted one.
void add(GVariantBuilder& builder, const std::vector<std::string>& names, const char* name,
         GVariant* value) {
  if (wanted(names, name))
    g_variant_builder_add(&builder, "{sv}", name, value);
  else
    gtk::sink(value);  // sunk and let go at once
}

// The item's properties, every one of them, in a fixed order.
void item_properties(GVariantBuilder& builder, const TrayMenuItem& item,
                     const std::vector<std::string>& names) {
  // A separator carries no label or enabled state, so a request for only those names gives an
  // empty dictionary.
  if (item.kind == TrayMenuItem::Kind::separator) {
    add(builder, names, "type", g_variant_new_string("separator"));
    add(builder, names, "visible", g_variant_new_boolean(TRUE));
    return;
  }
  add(builder, names, "label", g_variant_new_string(menu_label(item.label).c_str()));
  add(builder, names, "enabled", g_variant_new_boolean(item.enabled));
  add(builder, names, "visible", g_variant_new_boolean(TRUE));
  if (item.kind == TrayMenuItem::Kind::check) {
    add(builder, names, "toggle-type", g_variant_new_string("checkmark"));
    add(builder, names, "toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
  }
}

GVariant* item_layout(const TrayMenuItem& item, int id, const std::vector<std::string>& names) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  item_properties(properties, item, names);
  // Items have no submenus, so the children array is empty, but the tuple still has to contain it.
  return g_variant_new("(i@a{sv}@av)", id, g_variant_builder_end(&properties),
                       g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
}

}  // namespace

// Ids are one-based: with three items, 1 to 3 map to indexes 0 to 2, while 0 and 4 give null. The
// pointer refers into `menu` and is valid only as long as its item list is left alone.
const TrayMenuItem* menu_item(const TrayMenu& menu, int id) {
  if (id < 1 || static_cast<std::size_t>(id) > menu.items.size()) return nullptr;
  return &menu.items[static_cast<std::size_t>(id) - 1];
}

bool has_menu_id(const TrayMenu& menu, int id) {
  return id == menu_root_id || menu_item(menu, id) != nullptr;
}

// For example, "save_as" becomes "save__as".
std::string menu_label(const std::string& label) {
  std::string escaped;
  escaped.reserve(label.size());
  for (char c : label) {
    escaped += c;
    if (c == '_') escaped += '_';
  }
  return escaped;
}

GVariant* menu_properties(const TrayMenu& menu, int id, const std::vector<std::string>& names) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  if (id == menu_root_id) {
    add(properties, names, "children-display", g_variant_new_string("submenu"));
  } else if (const TrayMenuItem* item = menu_item(menu, id)) {
    item_properties(properties, *item, names);
  } else {
    // A builder that is not ended must be cleared, or what it has allocated leaks.
    g_variant_builder_clear(&properties);
    return nullptr;
  }
  return g_variant_builder_end(&properties);
}

GVariant* menu_layout(const TrayMenu& menu, int parent, int depth,
                      const std::vector<std::string>& names) {
  // An item is a leaf, so `depth` makes no difference below the root.
  if (parent != menu_root_id) {
    const TrayMenuItem* item = menu_item(menu, parent);
    return item ? item_layout(*item, parent, names) : nullptr;
  }
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Depth 0 asks for the root alone; since the tree has one level, 1, 2 and -1 all list every
  // item.
  if (depth != 0) {
    int id = 0;
    for (const TrayMenuItem& item : menu.items)
      g_variant_builder_add(&children, "v", item_layout(item, ++id, names));
  }
  return g_variant_new("(i@a{sv}av)", menu_root_id, menu_properties(menu, menu_root_id, names),
                       &children);
}

// Compares the menus position by position. If only the second of three items was toggled, the
// result holds one entry, with id 2.
GVariant* menu_property_changes(const TrayMenu& before, const TrayMenu& after) {
  if (before.items.size() != after.items.size()) return nullptr;
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  bool any = false;
  for (std::size_t i = 0; i < after.items.size(); ++i) {
    const TrayMenuItem& old_item = before.items[i];
    const TrayMenuItem& new_item = after.items[i];
    // Another kind means another set of property names, which this message does not express; the
    // caller has to announce a new layout instead.
    if (old_item.kind != new_item.kind) {
      g_variant_builder_clear(&updated);
      return nullptr;
    }
    if (old_item == new_item) continue;
    any = true;
    // The empty name list sends all properties of a changed item, not just the ones that differ.
    g_variant_builder_add(&updated, "(i@a{sv})", static_cast<int>(i + 1),
                          menu_properties(after, static_cast<int>(i + 1), {}));
  }
  if (!any) {
    g_variant_builder_clear(&updated);
    return nullptr;
  }
  // The list of removed properties is empty because the kind alone decides which names an item
  // has, and the kinds are equal here.
  return g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                       g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0));
}

}  // namespace fw::dbus
