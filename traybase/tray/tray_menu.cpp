/*
 * Builds the tray menu as a plain list of items from copies of the shared state, then hands it to
 * the icon. Labels go through translation, while the ids stay fixed so that a chosen item can be
 * recognised in any language. A changed setting shows in the menu only after another refresh.
 */
#include "traybase/tray/tray_menu.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/i18n.h"
#include "traybase/settings_store.h"
#include "traybase/tray_base_state.h"

namespace traybase {
namespace {

using Kind = fw::TrayMenuItem::Kind;

fw::TrayMenuItem item(std::string id, std::string label, bool enabled = true) {
  return {Kind::item, std::move(id), std::move(label), enabled, false};
}

fw::TrayMenuItem check_item(std::string id, std::string label, bool checked) {
  return {Kind::check, std::move(id), std::move(label), true, checked};
}

fw::TrayMenuItem separator() { return {Kind::separator, {}, {}, true, false}; }

}  // namespace

fw::Result<fw::TrayMenu> build_tray_menu(const fw::AppHandle& app) {
  auto state = app.state<TrayBaseState>();
  if (!state) return fw::fail("tray menu", "the tray is not set up");
  // The snapshot is a copy, so the settings lock is free again before the extra items lock is
  // taken. Without a snapshot both check marks are off.
  auto settings = settings_snapshot(app);
  const bool always_on_top = settings && settings->always_on_top;
  const bool start_minimised = settings && settings->start_minimised;
  std::vector<std::pair<std::string, std::string>> extra_items;
  {
    // Copying keeps the lock short and lets the labels be moved out below without emptying the
    // shared list.
    std::lock_guard guard(state->extra_items_lock);
    extra_items = state->extra_items;
  }

  fw::TrayMenu menu;
  auto& items = menu.items;
  items.reserve(9 + extra_items.size());
  items.push_back(item("show", fw::fill(_("Show {name}"), "name", state->app_name)));
  if (state->show_hide_item)
    items.push_back(item("hide", fw::fill(_("Hide {name}"), "name", state->app_name)));
  items.push_back(separator());
  if (state->show_always_on_top_item)
    items.push_back(check_item("always-on-top", _("Always on Top"), always_on_top));
  items.push_back(check_item("start-minimised", _("Start Minimised"), start_minimised));
  // The prefix keeps the program's ids apart from the built-in ones: its own "quit" becomes
  // "extra:quit".
  if (!extra_items.empty()) {
    items.push_back(separator());
    for (auto& [id, label] : extra_items)
      items.push_back(item(std::string(extra_item_prefix) + id, std::move(label)));
  }
  items.push_back(separator());
  items.push_back(item("check-updates", _("Check for Updates")));
  const std::string version = app.context().package.version;
  items.push_back(item("version", fw::fill(_("Version {version}"), "version", version), false));
  items.push_back(item("quit", _("Quit")));
  return menu;
}

// The menu is built before the icon is touched, so a failed build returns its error and changes
// nothing.
fw::Status refresh_tray_menu(const fw::AppHandle& app) {
  auto menu = build_tray_menu(app);
  if (!menu) return std::move(menu).take_error();
  auto tray = app.tray(tray_icon_id);
  if (!tray) return fw::fail("tray menu", "no tray icon");
  return tray->set_menu(std::move(menu).value());
}

}  // namespace traybase
