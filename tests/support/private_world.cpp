// A test program writes and removes files only inside a private world of its
// own, never in the HOME, Downloads or keyring of whoever runs it by hand.
// Linked into every test program, this runs before main (and so before GLib
// reads HOME or the XDG folders):
//   - inside a world of tests/desktop/world.sh (or its Wayland and service
//     twins) it checks that HOME and every XDG folder lie in that world;
//   - a program built with PRIVATE_WORLD_ONLY (it drives a display, the
//     session bus and the keyring, which only a world makes private) refuses
//     to run anywhere else, with a message that says how to run it;
//   - any other program gets a HOME and XDG folders of its own in a fresh
//     temporary folder (with a user-dirs.dirs naming Downloads and the rest
//     inside it), removed when the program ends.
// Listing a program's tests (--gtest_list_tests) touches nothing and runs anywhere.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* xdg_folders[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                       "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR"};
// Set to the temporary folder a program made for itself, so that the
// programs it starts (a death test, a restarted copy) keep using it.
constexpr const char* own_folder_variable = "LUMENBOX_TEST_PRIVATE_HOME";

#ifdef PRIVATE_WORLD_ONLY
constexpr bool world_only = true;
#else
constexpr bool world_only = false;
#endif

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    args.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

bool only_lists_tests(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--gtest_list_tests") return true;
  return false;
}

// True when `path` names `folder` itself or lies below it.
bool lies_in(const fs::path& path, const fs::path& folder) {
  std::error_code ignored;
  const fs::path relative = fs::weakly_canonical(path, ignored).lexically_relative(
      fs::weakly_canonical(folder, ignored));
  return !relative.empty() && *relative.begin() != "..";
}

// Why this process's own folders are not all inside `world`; empty when they are.
std::string outside(const fs::path& world) {
  for (const char* name : xdg_folders) {
    const std::optional<std::string> value = env(name);
    if (!value) return std::string(name) + " is not set";
    if (!lies_in(*value, world) || fs::path(*value) == world)
      return std::string(name) + " (" + *value + ") is not inside " + world.string();
  }
  // The Downloads folder and the rest, as GLib reads them from user-dirs.dirs
  // (read here by hand: asking GLib would fix its XDG_CONFIG_HOME for good).
  std::ifstream dirs(fs::path(*env("XDG_CONFIG_HOME")) / "user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    const auto open = line.find("_DIR=\"");
    if (line.rfind("XDG_", 0) != 0 || open == std::string::npos) continue;
    std::string folder = line.substr(open + 6, line.rfind('"') - open - 6);
    if (folder.rfind("$HOME", 0) == 0) folder = *env("HOME") + folder.substr(5);
    if (!lies_in(folder, world))
      return line.substr(0, open + 4) + " (" + folder + ") is not inside " + world.string();
  }
  return {};
}

// The world tests/desktop/world.sh and its twins name in WORLD_DIR: a
// temporary folder of theirs, never "/" or a HOME.
std::optional<fs::path> world_folder() {
  const std::optional<std::string> world = env("WORLD_DIR");
  if (!world || !fs::path(*world).is_absolute() || !fs::is_directory(*world)) return std::nullopt;
  if (fs::path(*world).filename().string().rfind("lumenbox-", 0) != 0) return std::nullopt;
  return fs::path(*world);
}

[[noreturn]] void refuse(const std::string& program, const std::string& why) {
  std::fprintf(stderr,
               "%s: refusing to run outside its private world (%s); it would write to the HOME, "
               "Downloads and keyring of whoever runs it. Run it through ctest, or as "
               "tests/service/service-world.sh %s (tests/desktop/world.sh for the engine tests).\n",
               program.c_str(), why.c_str(), program.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

struct OwnHome {
  fs::path folder;
  pid_t owner = 0;
  ~OwnHome() {
    // Only the process that made it removes it: a forked death test shares it.
    if (!folder.empty() && getpid() == owner) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }
};

OwnHome own_home;

void write_user_dirs(const fs::path& home) {
  fs::create_directories(home / ".config");
  std::ofstream dirs(home / ".config" / "user-dirs.dirs");
  for (const char* kind : {"DESKTOP", "DOWNLOAD", "TEMPLATES", "PUBLICSHARE", "DOCUMENTS", "MUSIC",
                           "PICTURES", "VIDEOS"})
    dirs << "XDG_" << kind << "_DIR=\"$HOME/" << kind << "\"\n";
}

void make_own_home(const std::string& program) {
  if (const std::optional<std::string> made = env(own_folder_variable);
      made && outside(*made).empty())
    return;
  std::string pattern = (fs::path(env("TMPDIR").value_or("/tmp")) / "lumenbox-test-home.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) refuse(program, "cannot make a temporary HOME");
  own_home.folder = pattern;
  own_home.owner = getpid();
  const fs::path home = own_home.folder / "home";
  for (const fs::path& folder : {home / ".config", home / ".local" / "share", home / ".cache",
                                 home / ".local" / "state", own_home.folder / "runtime"})
    fs::create_directories(folder);
  ::chmod((own_home.folder / "runtime").c_str(), 0700);
  write_user_dirs(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / ".local" / "state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (own_home.folder / "runtime").c_str(), 1);
  ::setenv(own_folder_variable, own_home.folder.c_str(), 1);
  if (const std::string why = outside(own_home.folder); !why.empty()) refuse(program, why);
}

const bool checked = [] {
  const std::vector<std::string> args = command_line();
  const std::string program = args.empty() ? "test program" : args.front();
  if (only_lists_tests(args)) return true;
  if (const std::optional<fs::path> world = world_folder()) {
    if (const std::string why = outside(*world); !why.empty()) refuse(program, why);
    return true;
  }
  if (world_only) refuse(program, "WORLD_DIR names no world of tests/desktop/world.sh");
  make_own_home(program);
  return true;
}();

}  // namespace
