#pragma once
// Revealing a file to the user in the desktop's file manager. Implemented in
// framework/dbus/.
#include <filesystem>

#include "framework/app.h"

namespace fw {

// Shows the folder that holds `file` with the file selected, through the
// file manager's org.freedesktop.FileManager1 service; where none answers,
// opens the folder with its default handler. Any thread; nothing waits.
void show_in_folder(const AppHandle& app, const std::filesystem::path& file);

}  // namespace fw
