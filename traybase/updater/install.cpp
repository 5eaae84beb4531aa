#include "traybase/updater/install.h"

#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/gtk/glib_ptr.h"
#include "framework/versioned_install.h"
#include "traybase/updater/semver.h"

namespace traybase::updater {
namespace fs = std::filesystem;
namespace {

// Runs a program (no shell) and waits: what it wrote to its standard output,
// or an error under `step` with the last line it wrote to its standard error.
fw::Result<std::string> run_program(const std::vector<std::string>& words, const std::string& step) {
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  gchar* output = nullptr;
  gchar* error_output = nullptr;
  gint wait_status = 0;
  fw::gtk::GErrorOut spawn_error;
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &output,
                                    &error_output, &wait_status, spawn_error.out());
  const fw::gtk::GCharPtr output_owner(output), error_output_owner(error_output);
  std::string said = output ? output : "";
  std::string complained = error_output ? error_output : "";
  if (!ran) return fw::fail(step, spawn_error.message("could not start"));
  if (fw::gtk::GErrorOut exit_error; !g_spawn_check_wait_status(wait_status, exit_error.out())) {
    const std::string message = exit_error.message();
    while (!complained.empty() && (complained.back() == '\n' || complained.back() == '\r')) complained.pop_back();
    if (auto last = complained.rfind('\n'); last != std::string::npos) complained.erase(0, last + 1);
    return fw::fail(step, complained.empty() ? message : message + " (" + complained + ")");
  }
  return said;
}

// Runs a program and waits; an error naming it when it fails.
fw::Status run_command(const std::vector<std::string>& words) {
  FW_TRY(run_program(words, "install: " + fs::path(words[0]).filename().string()));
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
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  if (error) return fw::fail("download: the temporary folder", error.message());
  // A relative TMPDIR names a folder under the current one; the download's
  // path goes to root's helper, which starts elsewhere, so it is made whole.
  if (temporary.is_relative()) temporary = fs::absolute(temporary, error);
  if (error) return fw::fail("download: the temporary folder", error.message());
  // mkdtemp makes the folder 0700.
  FW_TRY_VALUE(folder, make_temp_folder(temporary, "lumenbox-update-"));
  return PrivateFolder(std::move(folder));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateFolder::~PrivateFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

fw::Result<TarInstall> find_tar_install(const fs::path& executable) {
  if (auto found = fw::find_versioned_install(executable))
    return TarInstall{std::move(found->root), std::move(found->program), std::move(found->version_folder)};
  return fw::fail("install", executable.string() + " is not in a per-user installation (no \"current\" link above it)");
}

fw::Result<std::string> program_version(const fs::path& program) {
  // A program that hangs is killed: a minute, then five seconds more after SIGTERM.
  FW_TRY_VALUE(said, run_program({"timeout", "--kill-after=5", "60", program.string(), "--version"},
                                 "install: the new program does not start"));
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  return said;
}

namespace {

// Holds an exclusive lock on <root>/.install.lock while it lives.
class InstallLock {
 public:
  static fw::Result<InstallLock> take(const fs::path& root) {
    const fs::path path = root / ".install.lock";
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return fw::errno_error("install: lock " + path.string(), errno);
    while (::flock(descriptor, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int failure = errno;
      ::close(descriptor);
      return fw::errno_error("install: lock " + path.string(), failure);
    }
    return InstallLock(descriptor);
  }
  InstallLock(InstallLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock() {
    if (descriptor_ >= 0) ::close(descriptor_);  // closing lets the lock go
  }

 private:
  explicit InstallLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
};

// Refuses what would go back, stay or step on the running version.
fw::Status check_newer(const TarInstall& install, const std::string& version, const std::string& current) {
  const auto offered = parse_version(version);
  if (!offered) return fw::fail("install", "\"" + version + "\" is not a semantic version");
  if (version == current || version == install.running)
    return fw::fail("install", version + " is the version installed already");
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(install.root, error)) {
    const std::string name = entry.path().filename().string();
    const auto installed = parse_version(name);
    if (!installed || entry.is_symlink(error) || !entry.is_directory(error)) continue;
    if (compare_versions(*offered, *installed) < 0)
      return fw::fail("install", version + " is older than " + name + ", installed already");
  }
  if (error) return fw::fail("install: " + install.root.string(), error.message());
  return {};
}

}  // namespace

fw::Status switch_current(const fs::path& root, const std::string& target) {
  // A new link beside "current", renamed over it: "current" is never missing.
  // Its name is unique, so that nothing else's link is taken for ours.
  std::error_code error;
  fs::path link;
  for (int attempt = 0;; ++attempt) {
    link = root / (".current-" + std::to_string(g_random_int()) + "-" + std::to_string(::getpid()));
    fs::create_symlink(target, link, error);
    if (!error) break;
    if (error != std::errc::file_exists || attempt == 16) return fw::fail("install: " + link.string(), error.message());
  }
  fs::rename(link, root / "current", error);
  if (error) {
    std::error_code ignored;
    fs::remove(link, ignored);
    return fw::fail("install: switch current", error.message());
  }
  return {};
}

fw::Result<InstalledTarball> install_tarball(const TarInstall& install, const fs::path& archive,
                                             const std::string& version) {
  // The feed's version names the folder: it must stay one plain name.
  if (version.empty() || version.find('/') != std::string::npos || version.starts_with("."))
    return fw::fail("install", "\"" + version + "\" cannot name a folder");
  FW_TRY_VALUE(lock, InstallLock::take(install.root));
  std::error_code error;
  const std::string previous = fs::read_symlink(install.root / "current", error).string();
  if (error) return fw::fail("install: " + (install.root / "current").string(), error.message());
  FW_TRY(check_newer(install, version, previous));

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
  if (!fs::is_regular_file(tree / install.executable, error) || ::access((tree / install.executable).c_str(), X_OK) != 0) {
    drop_unpacked();
    return fw::fail("install", "the archive holds no program at " + install.executable.string());
  }
  // It must start here and be what the feed offered before anything leads to it.
  auto started = program_version(tree / install.executable);
  if (!started || started.value() != version) {
    drop_unpacked();
    if (!started) return std::move(started).take_error();
    return fw::fail("install", "the new program says it is \"" + started.value() + "\", not " + version);
  }

  const fs::path target = install.root / version;
  if (fs::exists(fs::symlink_status(target, error))) {
    // A leftover of an earlier attempt: neither current nor running (checked above).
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
  FW_TRY(switch_current(install.root, version));
  return InstalledTarball{target / install.executable, previous};
}

std::string hex(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (auto byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

fw::Status install_deb(const fs::path& helper, const fs::path& package, const std::array<std::uint8_t, 32>& sha256,
                       std::uint64_t size) {
  return run_command({"/usr/bin/pkexec", helper.string(), package.string(), hex(sha256), std::to_string(size)});
}

}  // namespace traybase::updater
