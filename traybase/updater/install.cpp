#include "traybase/updater/install.h"

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace traybase::updater {
namespace fs = std::filesystem;
namespace {

// Runs a program (no shell) and waits; an error naming it when it fails.
fw::Status run_command(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  gchar* error_output = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  const std::string step = "install: " + fs::path(words[0]).filename().string();
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                    &error_output, &wait_status, &error);
  std::string said = error_output ? error_output : "";
  g_free(error_output);
  if (!ran) {
    std::string message = error ? error->message : "could not start";
    g_clear_error(&error);
    return fw::fail(step, message);
  }
  if (!g_spawn_check_wait_status(wait_status, &error)) {
    std::string message = error->message;
    g_clear_error(&error);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (auto last = said.rfind('\n'); last != std::string::npos) said.erase(0, last + 1);
    return fw::fail(step, said.empty() ? message : message + " (" + said + ")");
  }
  return {};
}

// A new, empty folder `prefix`XXXXXX beside others in `parent`.
fw::Result<fs::path> make_temp_folder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fw::errno_error("mkdtemp " + parent.string(), errno);
  return fs::path(pattern);
}

// The tarball's tree: the unpacked folder itself when the program is at its
// place there, else the one folder it holds (a release packs its tree in one).
fs::path tree_of(const fs::path& unpacked, const fs::path& executable) {
  std::error_code error;
  if (fs::exists(unpacked / executable, error)) return unpacked;
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(unpacked, error)) entries.push_back(entry);
  if (entries.size() == 1 && entries[0].is_directory(error) && !entries[0].is_symlink(error))
    return entries[0].path();
  return unpacked;
}

}  // namespace

fw::Result<PrivateFolder> PrivateFolder::create() {
  // mkdtemp makes the folder 0700.
  FW_TRY_VALUE(folder, make_temp_folder(fs::temp_directory_path(), "lumenbox-update-"));
  return PrivateFolder(std::move(folder));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateFolder::~PrivateFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

fw::Result<TarInstall> find_tar_install(const fs::path& executable) {
  std::error_code error;
  for (fs::path folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    const fs::path root = folder.parent_path();
    if (fs::is_symlink(root / "current", error))
      return TarInstall{root, executable.lexically_relative(folder)};
  }
  return fw::fail("install", executable.string() + " is not in a per-user installation (no \"current\" link above it)");
}

fw::Result<fs::path> install_tarball(const TarInstall& install, const fs::path& archive, const std::string& version) {
  // The feed's version names the folder: it must stay one plain name.
  if (version.empty() || version.find('/') != std::string::npos || version.starts_with("."))
    return fw::fail("install", "\"" + version + "\" cannot name a folder");
  FW_TRY_VALUE(unpacked, make_temp_folder(install.root, ".unpack-"));
  std::error_code ignored;
  auto drop_unpacked = [&] { fs::remove_all(unpacked, ignored); };
  if (auto untarred = run_command({"tar", "--extract", "--no-same-owner", "--file", archive.string(),
                                   "--directory", unpacked.string()});
      !untarred) {
    drop_unpacked();
    return std::move(untarred).take_error();
  }
  const fs::path tree = tree_of(unpacked, install.executable);
  std::error_code error;
  if (!fs::is_regular_file(tree / install.executable, error) || ::access((tree / install.executable).c_str(), X_OK) != 0) {
    drop_unpacked();
    return fw::fail("install", "the archive holds no program at " + install.executable.string());
  }

  const fs::path target = install.root / version;
  if (fs::exists(fs::symlink_status(target, error))) {
    // A leftover of an earlier attempt: never the running version, which is older.
    FW_TRY_VALUE(aside, make_temp_folder(install.root, ".old-"));
    fs::rename(target, aside / "tree", error);
    fs::remove_all(aside, ignored);
    if (error) {
      drop_unpacked();
      return fw::fail("install: " + target.string(), error.message());
    }
  }
  fs::rename(tree, target, error);
  drop_unpacked();
  if (error) return fw::fail("install: " + target.string(), error.message());

  // A new link beside "current", renamed over it: "current" is never missing.
  const fs::path link = install.root / (".current-" + version);
  fs::remove(link, ignored);
  fs::create_symlink(version, link, error);
  if (error) return fw::fail("install: " + link.string(), error.message());
  fs::rename(link, install.root / "current", error);
  if (error) {
    fs::remove(link, ignored);
    return fw::fail("install: switch current", error.message());
  }
  return target / install.executable;
}

fw::Status install_deb(const fs::path& package) {
  return run_command({"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y", package.string()});
}

}  // namespace traybase::updater
