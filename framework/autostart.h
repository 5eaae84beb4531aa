#pragma once
// The autostart service: starting the program when the user signs in, through
// an XDG autostart entry "$XDG_CONFIG_HOME/autostart/<identifier>.desktop"
// that runs the program without arguments, by a path that outlives an update.
#include <filesystem>
#include <optional>
#include <string>

#include "framework/app.h"

namespace fw {

// Adds the service; enable_autostart and disable_autostart work once it is set
// up. At set-up it mends an entry an earlier version wrote (see mended_autostart_entry).
Plugin autostart_plugin();

Status enable_autostart(const AppHandle& app);
// Removes the entry; no entry is no error.
Status disable_autostart(const AppHandle& app);
bool autostart_enabled(const AppHandle& app);

// The user's autostart folder: $XDG_CONFIG_HOME/autostart, else
// $HOME/.config/autostart (a relative XDG_CONFIG_HOME does not count).
std::optional<std::filesystem::path> autostart_folder();

// A Desktop Entry Exec argument: quoted when it holds a reserved character,
// with '%' doubled and the string escapes applied.
std::string desktop_exec_argument(const std::string& argument);
// The entry's text for the program `name` at `executable`.
std::string autostart_entry(const std::string& name, const std::filesystem::path& executable);
// The program an entry's Exec line starts: its first argument, unquoted and
// unescaped; nullopt without an Exec line.
std::optional<std::filesystem::path> autostart_program(const std::string& entry);
// The entry with its program started through "current" when it names one
// version's folder of a per-version installation (which would start that
// version for good); nullopt when it needs no mending.
std::optional<std::string> mended_autostart_entry(const std::string& entry);

}  // namespace fw
