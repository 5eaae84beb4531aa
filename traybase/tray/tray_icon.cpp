/*
 * Installs the tray icon and routes its menu choices and clicks to the window, quit, settings and
 * update code. install_tray needs the registered TrayBaseState, builds the menu from it and gives
 * the new icon both handlers; the update thread starts only once the icon exists. The two settings
 * items follow one path: toggle saves the inverted value without announcing it, the setting is
 * applied, and only then is the change announced and the menu rebuilt from the stored record.
 */
#include "traybase/tray/tray_icon.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "framework/autostart.h"
#include "framework/themed_icon.h"
#include "traybase/settings_store.h"
#include "traybase/tray/quit.h"
#include "traybase/tray/tray_menu.h"
#include "traybase/updater/updater.h"
#include "traybase/tray_base_state.h"
#include "traybase/window_state.h"

namespace traybase {
namespace {

// Four bytes per pixel: 32 by 32 needs exactly 4096 bytes, and a zero side or any other length is
// refused. The sides are widened before they are multiplied, so the product is not formed in a
// narrower type.
bool has_icon(const fw::Icon& icon) {
  const auto size = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
  return icon.width > 0 && icon.height > 0 && icon.rgba.size() == size * 4;
}

// Inverts a setting, saves it (a failed save is ignored) and returns the new value.
bool toggle(const fw::AppHandle& app, bool PersistedSettings::*setting) {
  // Keeps this value when the edit never runs, as without the tray state. The callers test for the
  // state first, so that false is not taken for a setting just switched off.
  bool now = false;
  (void)update_settings(
      app,
      [&](PersistedSettings& settings) {
        now = settings.*setting = !(settings.*setting);
        return true;
      },
      Announce::no);
  return now;
}

}  // namespace

fw::Status install_tray(const fw::AppHandle& app, std::optional<std::string> tooltip) {
  auto state = app.state<TrayBaseState>();
  if (!state) {
    std::fputs("install_tray: the tray state is not set up (init_tray_base comes first)\n",
               stderr);
    std::abort();
  }
  fw::TrayOptions options;
  options.id = tray_icon_id;
  options.tooltip = tooltip ? std::move(*tooltip) : state->app_name;
  auto menu = build_tray_menu(app);
  if (!menu) return std::move(menu).take_error();
  options.menu = std::move(menu).value();
  if (!has_icon(app.context().default_window_icon)) return fw::Error{"default window icon"};
  options.icon = app.context().default_window_icon;
  options.more_icons = app.context().more_window_icons;
  options.icon_name = fw::themed_icon_name(app.context().identifier).value_or("");
  options.menu_on_left_click = false;
  options.on_menu_event = handle_tray_menu_event;
  options.on_icon_event = handle_tray_icon_event;
  auto tray = app.create_tray(std::move(options));
  if (!tray) return std::move(tray).take_error();
  updater::start_update_thread(app);
  return {};
}

void handle_tray_menu_event(fw::AppHandle& app, const std::string& item_id) {
  if (item_id == "show") {
    show_main_window(app);
  } else if (item_id == "hide") {
    hide_main_window(app);
  } else if (item_id == "quit") {
    quit_application(app);
  } else if (item_id == "always-on-top") {
    if (!app.state<TrayBaseState>()) return;
    const bool on = toggle(app, &PersistedSettings::always_on_top);
    set_main_window_always_on_top(app, on);
    announce_settings(app);
    (void)refresh_tray_menu(app);
  } else if (item_id == "start-minimised") {
    if (!app.state<TrayBaseState>()) return;
    const bool on = toggle(app, &PersistedSettings::start_minimised);
    sync_autostart(app);
    // Switching Start Minimised off also brings the window up at once; switching it on leaves the
    // window as it is.
    if (!on) show_main_window(app);
    announce_settings(app);
    (void)refresh_tray_menu(app);
  } else if (item_id == "check-updates") {
    updater::start_interactive_check(app);
    app.emit("tray:check-updates", nullptr);
  } else if (item_id.starts_with(extra_item_prefix)) {
    // The prefix is cut off again, so "extra:sync" is emitted as "sync", the id the item was given
    // in extra_items.
    app.emit("tray:action", item_id.substr(extra_item_prefix.size()));
  }
  // Anything else, the greyed version among them, does nothing.
}

void handle_tray_icon_event(fw::AppHandle& app, const fw::TrayIconEvent& event) {
  using Event = fw::TrayIconEvent;
  if (event.button != Event::Button::left) return;
  // The press of a click is ignored, so one click asks for the window once, on release.
  const bool released_click = event.kind == Event::Kind::click && event.state == Event::ButtonState::up;
  if (released_click || event.kind == Event::Kind::double_click) show_main_window(app);
}

void sync_autostart(const fw::AppHandle& app) {
  // Reads the stored record rather than taking a value, so a changed setting must be saved before
  // this is called.
  auto settings = settings_snapshot(app);
  if (!settings) return;
  if (settings->start_minimised)
    (void)fw::enable_autostart(app);
  else
    (void)fw::disable_autostart(app);
}

}  // namespace traybase
