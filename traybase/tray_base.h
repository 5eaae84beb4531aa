#pragma once
// What the tray library adds to the application before it is built.
#include "framework/app.h"

namespace traybase {

// In order: the URL opener with its link handling (links meant for a browser
// go to the user's own), the single-instance service (a second launch shows
// the main window), the autostart service, and the page-load hook that shows
// the main window after
// its first load.
fw::Builder& attach_tray_base(fw::Builder& builder);

}  // namespace traybase
