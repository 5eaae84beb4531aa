#include "framework/versioned_install.h"

#include <system_error>

namespace fw {

std::optional<VersionedInstall> find_versioned_install(const std::filesystem::path& executable) {
  std::error_code error;
  for (auto folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    const auto root = folder.parent_path();
    if (std::filesystem::is_symlink(root / "current", error))
      return VersionedInstall{root, executable.lexically_relative(folder), folder.filename().string()};
  }
  return std::nullopt;
}

std::filesystem::path stable_executable(const std::filesystem::path& executable) {
  auto install = find_versioned_install(executable);
  if (!install) return executable;
  return install->root / "current" / install->program;
}

}  // namespace fw
