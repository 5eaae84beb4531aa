/*
 * Searches the hicolor folders on disk, the user's before the system's, for an icon file of the
 * given name.
 */
#include "framework/themed_icon.h"

#include <glib.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace fw {

std::optional<std::string> themed_icon_name(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::vector<std::filesystem::path> roots{g_get_user_data_dir()};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) roots.emplace_back(*dir);
  for (const auto& root : roots) {
    const std::filesystem::path theme = root / "icons" / "hicolor";
    // With an error code, a missing theme folder ends this loop quietly instead of throwing, and
    // the next root is tried.
    std::error_code error;
    for (std::filesystem::directory_iterator size(theme, error), end; !error && size != end;
         size.increment(error)) {
      for (const char* extension : {".png", ".svg"}) {
        if (std::filesystem::exists(size->path() / "apps" / (name + extension), error)) return name;
      }
    }
  }
  return std::nullopt;
}

}  // namespace fw
