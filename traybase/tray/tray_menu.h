#pragma once
// The tray icon "main-tray" and its menu, built afresh from the tray state
// and the settings each time.
#include "framework/app.h"
#include "framework/tray.h"

namespace traybase {

inline constexpr const char* tray_icon_id = "main-tray";
// The menu ids of the embedding program's own items start with this.
inline constexpr std::string_view extra_item_prefix = "extra:";

// Show (and Hide), the check items, the program's own items, Check for
// Updates, the greyed version and Quit, with separators between the groups.
// Without the tray state there is nothing to build from.
fw::Result<fw::TrayMenu> build_tray_menu(const fw::AppHandle& app);

// Gives the icon a freshly built menu; a failure leaves the old one.
fw::Status refresh_tray_menu(const fw::AppHandle& app);

}  // namespace traybase
