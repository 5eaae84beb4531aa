#pragma once
// Quit: the only way the user ends the program.
#include "framework/app.h"

namespace traybase {

// Sets the quitting flag and returns; a thread "quit" then runs the
// before-quit hook (at most its wait), and the main thread destroys the main
// window, takes the tray icon off the desktop and exits with status 0.
void quit_application(const fw::AppHandle& app);

}  // namespace traybase
