#include "webhost/session/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace webhost::session {

fw::Status make_private_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::is_directory(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fw::Error{std::generic_category().message(errno)};
  }
  if (!std::filesystem::is_directory(folder, ec)) return fw::Error{std::generic_category().message(ENOTDIR)};
  return {};
}

}  // namespace webhost::session
