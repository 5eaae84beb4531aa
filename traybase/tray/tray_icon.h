#pragma once
// The tray icon's installation and what its menu items and clicks do.
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/tray.h"

namespace traybase {

// Creates the icon "main-tray" with the application's default window icon,
// the tooltip (the application's name when none is given) and the menu; its
// menu opens from the panel, never on a left click. Errors: the menu's, the
// icon's, or "default window icon". Stops the program when the tray state
// is not set up yet: that is a fault of the caller.
fw::Status install_tray(const fw::AppHandle& app, std::optional<std::string> tooltip = {});

// A chosen menu item, by id. On the main thread.
void handle_tray_menu_event(fw::AppHandle& app, const std::string& item_id);
// A left click (on release) or a left double click shows the main window.
void handle_tray_icon_event(fw::AppHandle& app, const fw::TrayIconEvent& event);

// Start at sign-in follows the Start Minimised setting; failures are ignored.
void sync_autostart(const fw::AppHandle& app);

}  // namespace traybase
