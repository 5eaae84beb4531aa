#pragma once
// Whether the desktop's icon theme holds the program's icon, so that the
// desktop can draw it crisp at any size from the theme.
#include <optional>
#include <string>

namespace fw {

// `name` when an icon of that name is installed in the hicolor theme (any
// size or scalable) under the user's or the system's data folders.
std::optional<std::string> themed_icon_name(const std::string& name);

}  // namespace fw
