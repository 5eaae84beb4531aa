#pragma once
// Installing a verified release the way the running program was packaged:
// a Debian package through pkexec and apt-get, or a per-user tarball
// unpacked next to the running version and switched in by its "current" link.
#include <array>
#include <cstdint>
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
  std::string running;               // the running version's folder under root; "" when not known
};

// The installation the program at `executable` belongs to: the folder above
// it whose parent holds a "current" link.
fw::Result<TarInstall> find_tar_install(const std::filesystem::path& executable);

struct InstalledTarball {
  std::filesystem::path program;  // the new version's program
  std::string previous;           // where "current" led before, to go back to
};

// Unpacks `archive` (a tarball: the program's tree, or one folder holding it),
// proves its program starts and is `version` (`<program> --version`), moves it
// to <root>/<version> and points "current" at it in one atomic rename.
// Refuses a version below the highest one installed, the one "current" leads
// to and the running one; the running version's folder is never touched.
// One installation at a time per root, also across processes.
fw::Result<InstalledTarball> install_tarball(const TarInstall& install, const std::filesystem::path& archive,
                                             const std::string& version);

// Points "current" at `target` (a folder name under `root`) in one atomic rename.
fw::Status switch_current(const std::filesystem::path& root, const std::string& target);

// What `program --version` prints, once it ended well within a minute.
fw::Result<std::string> program_version(const std::filesystem::path& program);

// Hands the package file to `helper` run as root through pkexec: the helper
// copies at most `size` bytes of it where only root can write, checks the
// copy's SHA-256 against `sha256` (the hash of the bytes that verified) and
// installs that copy with apt-get, so a file changed after verification is
// never installed.
fw::Status install_deb(const std::filesystem::path& helper, const std::filesystem::path& package,
                       const std::array<std::uint8_t, 32>& sha256, std::uint64_t size);

// The lower-case hex form of a hash.
std::string hex(const std::array<std::uint8_t, 32>& bytes);

}  // namespace traybase::updater
