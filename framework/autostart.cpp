/*
 * Starts the program at sign-in by writing, removing and looking for one desktop entry file. The
 * plugin's setup works out that file's path once and stores it with the product name in a managed
 * service. Enabling, disabling and asking each fetch the path again through entry_path, so a
 * missing service or folder surfaces there. There is no other record of the setting: the file's
 * presence is the state.
 */
#include "framework/autostart.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

#include "framework/process.h"
#include "framework/whole_file.h"

namespace fw {
namespace {

struct AutostartService {
  std::filesystem::path entry;  // empty: no autostart folder
  std::string name;
};

// An unset, empty or relative value gives nothing; for an empty one the first character is the
// terminating null, not '/'.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// A Desktop Entry string value: backslash and control characters escaped.
std::string escape_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Tells the two reasons for having no path apart: setup has not run, or it found neither
// environment variable usable.
Result<std::filesystem::path> entry_path(const AppHandle& app) {
  auto service = app.state<AutostartService>();
  if (!service) return fail("autostart", "the service is not added");
  if (service->entry.empty()) return fail("autostart", "no configuration folder");
  return service->entry;
}

}  // namespace

std::optional<std::filesystem::path> autostart_folder() {
  if (auto config = absolute_env_path("XDG_CONFIG_HOME")) return *config / "autostart";
  if (auto home = absolute_env_path("HOME")) return *home / ".config" / "autostart";
  return std::nullopt;
}

// Two layers are applied, quoting first and string escapes last, because a reader undoes them in
// the opposite order. The path /opt/a$b becomes "/opt/a\$b" in quotes and is then written as
// "/opt/a\\$b"; /opt/50% needs no quotes and becomes /opt/50%%.
std::string desktop_exec_argument(const std::string& argument) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  constexpr std::string_view escaped_in_quotes = "\"`$\\";
  std::string quoted;
  // An empty argument is quoted too, since without the quotes it would vanish from the command
  // line.
  const bool needs_quotes =
      argument.empty() || argument.find_first_of(reserved) != std::string::npos;
  if (needs_quotes) {
    quoted += '"';
    for (char c : argument) {
      if (escaped_in_quotes.find(c) != std::string_view::npos) quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = argument;
  }
  // A lone '%' would start a field code.
  std::string literal;
  for (char c : quoted) {
    literal += c;
    if (c == '%') literal += '%';
  }
  return escape_string(literal);
}

std::string autostart_entry(const std::string& name, const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + escape_string(name) + "\n"
         "Exec=" + desktop_exec_argument(executable.string()) + "\n";
}

Plugin autostart_plugin() {
  Plugin plugin;
  plugin.name = "autostart";
  plugin.setup = [](AppHandle& app) -> Status {
    auto service = std::make_shared<AutostartService>();
    // Without a folder the service is still added with an empty entry, so setup succeeds and the
    // error comes only from a later enable or disable.
    if (auto folder = autostart_folder())
      *service = {*folder / (app.context().identifier + ".desktop"), app.context().product_name};
    app.manage(std::move(service));
    return {};
  };
  return plugin;
}

Status enable_autostart(const AppHandle& app) {
  auto entry = entry_path(app);
  if (!entry) return std::move(entry).take_error();
  // The path is taken at the time of the call, so a program moved afterwards has to enable
  // autostart again.
  const std::filesystem::path executable = detail::current_executable();
  if (executable.empty()) return fail("autostart", "the program's path is unknown");
  std::error_code error;
  // An existing folder is not an error here.
  std::filesystem::create_directories(entry.value().parent_path(), error);
  if (error) return fail("create autostart folder", error.message());
  auto service = app.state<AutostartService>();
  return write_whole_file(entry.value(), autostart_entry(service->name, executable),
                          "write autostart entry");
}

Status disable_autostart(const AppHandle& app) {
  auto entry = entry_path(app);
  if (!entry) return std::move(entry).take_error();
  std::error_code error;
  // Removing a file that does not exist returns false but leaves the error unset, which makes
  // disabling twice succeed.
  std::filesystem::remove(entry.value(), error);
  if (error) return fail("remove autostart entry", error.message());
  return {};
}

bool autostart_enabled(const AppHandle& app) {
  auto entry = entry_path(app);
  std::error_code error;
  // Only the file's existence counts, its contents are not read; a missing service, a missing
  // folder or a failed lookup all read as not enabled.
  return entry && std::filesystem::exists(entry.value(), error);
}

}  // namespace fw
