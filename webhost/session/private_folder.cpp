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
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fw::Error{fw::errno_text(errno)};
  }
  if (!std::filesystem::is_directory(folder, ec)) return fw::Error{fw::errno_text(ENOTDIR)};
  return {};
}

fw::Status ensure_private_folder(const std::filesystem::path& folder) {
  if (auto made = make_private_folders(folder); !made) return made;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return fw::Error{fw::errno_text(errno)};
  if ((info.st_mode & 077) == 0) return {};
  if (::chmod(folder.c_str(), info.st_mode & 0700) != 0)
    return fw::Error{fw::errno_text(errno)};
  return {};
}

}  // namespace webhost::session
