#pragma once
// Installing a verified release the way the running program was packaged:
// a Debian package through pkexec and apt-get, or a per-user tarball
// unpacked next to the running version and switched in by its "current" link.
#include <filesystem>
#include <string>

#include "framework/result.h"

namespace traybase::updater {

// A folder only this user can enter, for a download; removed with its
// content when the object goes.
class PrivateFolder {
 public:
  static fw::Result<PrivateFolder> create();
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// A per-user installation: <root>/<version>/… for each version, and
// <root>/current, a link to the version that starts.
struct TarInstall {
  std::filesystem::path root;
  std::filesystem::path executable;  // the program, relative to a version's folder
};

// The installation the program at `executable` belongs to: the folder above
// it whose parent holds a "current" link.
fw::Result<TarInstall> find_tar_install(const std::filesystem::path& executable);

// Unpacks `archive` (a tarball: the program's tree, or one folder holding it)
// into <root>/<version> and points "current" at it in one atomic rename.
// Returns the new version's program. The running version stays where it is.
fw::Result<std::filesystem::path> install_tarball(const TarInstall& install, const std::filesystem::path& archive,
                                                  const std::string& version);

// Hands the package file to apt-get, run as root through pkexec.
fw::Status install_deb(const std::filesystem::path& package);

}  // namespace traybase::updater
