#include "framework/autostart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>

#include "framework/process.h"
#include "framework/versioned_install.h"
#include "framework/whole_file.h"

namespace fw {
namespace {

// In an Exec argument: characters that need quotes, and those that take a
// backslash inside them.
constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view escaped_in_quotes = "\"`$\\";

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

// The reverse of escape_string, "\\s" included.
std::string unescape_string(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (const char next = text[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += next;
    }
  }
  return out;
}

struct ExecLine {
  std::size_t begin = 0, end = 0;  // the line's place in the entry, without its newline
  std::string program;             // the first argument, as the launcher runs it
  std::string rest;                // what follows it, string escapes undone
};

// The first Exec line of `entry`, split after its first argument.
std::optional<ExecLine> find_exec_line(const std::string& entry) {
  constexpr std::string_view key = "Exec=";
  for (std::size_t begin = 0; begin < entry.size();) {
    std::size_t end = entry.find('\n', begin);
    if (end == std::string::npos) end = entry.size();
    const std::string_view line(entry.data() + begin, end - begin);
    if (line.starts_with(key)) {
      const std::string value = unescape_string(line.substr(key.size()));
      std::string argument;
      std::size_t after = 0;
      if (!value.empty() && value[0] == '"') {
        for (after = 1; after < value.size() && value[after] != '"'; ++after) {
          if (value[after] == '\\' && after + 1 < value.size() &&
              escaped_in_quotes.find(value[after + 1]) != std::string_view::npos)
            ++after;
          argument += value[after];
        }
        if (after == value.size()) return std::nullopt;  // no closing quote
        ++after;
      } else {
        after = std::min(value.find(' '), value.size());
        argument = value.substr(0, after);
      }
      std::string program;
      for (std::size_t i = 0; i < argument.size(); ++i) {
        program += argument[i];
        if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
      }
      return ExecLine{begin, end, std::move(program), value.substr(after)};
    }
    begin = end + 1;
  }
  return std::nullopt;
}

// An entry written by an earlier version may start one version's folder for
// good: after an update, every sign-in would bring the old version back.
void mend_entry(const std::filesystem::path& entry) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(entry, error)) return;
  std::ifstream in(entry, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in) return;
  if (auto mended = mended_autostart_entry(text))
    if (auto written = write_whole_file(entry, *mended, "mend autostart entry"); !written)
      std::fprintf(stderr, "[autostart] %s\n", written.error().c_str());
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

std::string desktop_exec_argument(const std::string& argument) {
  std::string quoted;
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

std::optional<std::filesystem::path> autostart_program(const std::string& entry) {
  auto exec = find_exec_line(entry);
  if (!exec) return std::nullopt;
  return std::filesystem::path(exec->program);
}

std::optional<std::string> mended_autostart_entry(const std::string& entry) {
  auto exec = find_exec_line(entry);
  if (!exec || !std::filesystem::path(exec->program).is_absolute()) return std::nullopt;
  auto install = find_versioned_install(exec->program);
  if (!install || install->version_folder == "current") return std::nullopt;
  const auto stable = install->root / "current" / install->program;
  return entry.substr(0, exec->begin) + "Exec=" + desktop_exec_argument(stable.string()) +
         escape_string(exec->rest) + entry.substr(exec->end);
}

Plugin autostart_plugin() {
  Plugin plugin;
  plugin.name = "autostart";
  plugin.setup = [](AppHandle& app) -> Status {
    auto service = std::make_shared<AutostartService>();
    if (auto folder = autostart_folder())
      *service = {*folder / (app.context().identifier + ".desktop"), app.context().product_name};
    if (!service->entry.empty()) mend_entry(service->entry);
    app.manage(std::move(service));
    return {};
  };
  return plugin;
}

Status enable_autostart(const AppHandle& app) {
  auto entry = entry_path(app);
  if (!entry) return std::move(entry).take_error();
  // Through "current" where there is one: the version running now is not
  // the one to start after an update.
  const std::filesystem::path executable = stable_executable(detail::current_executable());
  if (executable.empty()) return fail("autostart", "the program's path is unknown");
  std::error_code error;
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
