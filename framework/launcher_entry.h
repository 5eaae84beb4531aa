#pragma once
// The program's entry in the dock or task list: a progress bar over its icon,
// told to the desktop with the com.canonical.Unity.LauncherEntry signal (read
// by Ubuntu's dock, Dash to Dock, Plank, KDE's task manager). Implemented in
// framework/dbus/.
#include <optional>
#include <string>

#include "framework/app.h"

namespace fw {

// The desktop file id the signal names: "application://{identifier}.desktop".
std::string launcher_entry_uri(const std::string& identifier);

// Shows `progress` (0..1) over the program's icon, or hides it when empty.
// Any thread; nothing waits and a failure is dropped: the dock is a hint.
void show_launcher_progress(const AppHandle& app, std::optional<double> progress);

}  // namespace fw
