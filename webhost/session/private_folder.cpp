/*
 * Creates folders and strips group and other permission bits in three widening steps: the missing
 * path, then the folder itself, then everything below it. Each step runs the narrower one first
 * and stops if that fails.
 */
#include "webhost/session/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace webhost::session {

fw::Status make_private_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // Collects the missing levels from the deepest up: for /a/b/c with only /a present, c then b, so
  // the loop below creates them in reverse.
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::is_directory(p, ec)) break;
    missing.push_back(p);
    // The root is its own parent; without this the walk would not end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is let through because another process may have made the level meanwhile; the check
    // below catches a non-directory.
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

fw::Status ensure_private_tree(const std::filesystem::path& folder) {
  FW_TRY(ensure_private_folder(folder));
  std::error_code ec;
  std::string first_error;
  auto entries = std::filesystem::recursive_directory_iterator(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && entries != std::filesystem::recursive_directory_iterator(); entries.increment(ec)) {
    struct stat info {};
    if (::lstat(entries->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    if ((info.st_mode & 077) == 0) continue;
    // 0644 becomes 0600. A failure is remembered and the walk goes on, so one entry does not leave
    // the rest open.
    if (::chmod(entries->path().c_str(), info.st_mode & 07700) != 0 && first_error.empty())
      first_error = fw::errno_text(errno);
  }
  if (ec && first_error.empty()) first_error = ec.message();
  if (!first_error.empty()) return fw::Error{first_error};
  return {};
}

}  // namespace webhost::session
