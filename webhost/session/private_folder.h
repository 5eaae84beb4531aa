#pragma once
// Folders that only the user may enter.
#include <filesystem>

#include "framework/result.h"

namespace webhost::session {

// Creates `folder` and its missing ancestors, each readable by the user only
// (0700); existing folders are left as they are. The error is the system's text.
fw::Status make_private_folders(const std::filesystem::path& folder);

}  // namespace webhost::session
