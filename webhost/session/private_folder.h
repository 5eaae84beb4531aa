#pragma once
// Folders that only the user may enter.
#include <filesystem>

#include "framework/result.h"

namespace webhost::session {

// Creates `folder` and its missing ancestors, each readable by the user only
// (0700); existing folders are left as they are. The error is the system's text.
fw::Status make_private_folders(const std::filesystem::path& folder);

// As make_private_folders, and takes away the group's and others' access to
// `folder` itself when it already existed with it.
fw::Status ensure_private_folder(const std::filesystem::path& folder);

// As ensure_private_folder, and takes the group's and others' access away
// from everything inside it too (the browser engine creates its files under
// the umask). Links are not followed. The error is the first failure's text.
fw::Status ensure_private_tree(const std::filesystem::path& folder);

}  // namespace webhost::session
