#include "traybase/settings.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "framework/whole_file.h"

namespace traybase {
namespace {

using nlohmann::json;

// These names are the file format. After a rename, the old member would be read into `extra` and
// its field would fall back to the default.
constexpr std::string_view opacity_key = "opacity";
constexpr std::string_view always_on_top_key = "alwaysOnTop";
constexpr std::string_view start_minimised_key = "startMinimised";
constexpr std::string_view window_bounds_key = "windowBounds";
constexpr std::array<std::string_view, 4> known_keys = {opacity_key, always_on_top_key,
                                                        start_minimised_key, window_bounds_key};

// Opacities this close to 0.94 are taken as fully opaque.
constexpr double snapped_opacity = 0.94;
constexpr double snap_distance = 0.0001;

bool is_known_key(std::string_view key) {
  for (std::string_view known : known_keys) {
    if (key == known) return true;
  }
  return false;
}

// UTF-8 where NUL is an ordinary character; the JSON parser rejects it later.
bool is_utf8_text(std::string_view text) {
  while (true) {
    // g_utf8_validate_len refuses a NUL inside the given length, so the text is checked piece by
    // piece: "a\0b" as "a", then "b".
    const std::size_t nul = text.find('\0');
    const std::string_view part = text.substr(0, nul);
    if (!g_utf8_validate_len(part.data(), part.size(), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    text.remove_prefix(nul + 1);
  }
}


fw::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fw::errno_error("read settings", errno);
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; nothing is lost by trying again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return fw::errno_error("read settings", error);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// ",\n  \"key\": value", the value's own lines indented one level deeper.
void append_member(std::string& out, std::string_view key, const json& value) {
  // The comma comes first, so another member must already have been written.
  out += ",\n  ";
  out += json(key).dump();
  out += ": ";
  const std::string text = value.dump(2);
  // Line breaks inside JSON strings are escaped, so each '\n' here is layout. The closing brace of
  // a nested object thus lands at two spaces and its members at four.
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
}

// Lenient, unlike settings_from_object: an opacity that is no number leaves 1.0, and a flag that
// is no boolean becomes false.
PersistedSettings settings_from_seed(const JsonMap& seed) {
  PersistedSettings settings;
  for (const auto& [key, value] : seed) {
    if (key == opacity_key) {
      if (value.is_number()) settings.opacity = normalize_opacity(value.get<double>());
    } else if (key == always_on_top_key) {
      settings.always_on_top = value.is_boolean() && value.get<bool>();
    } else if (key == start_minimised_key) {
      settings.start_minimised = value.is_boolean() && value.get<bool>();
    } else if (key == window_bounds_key) {
      settings.window_bounds = value;
    } else {
      settings.extra[key] = value;
    }
  }
  return settings;
}

// Strict: one known member of the wrong type rejects the whole object. Values are moved out, so
// `object` is not to be used afterwards.
std::optional<PersistedSettings> settings_from_object(json& object) {
  PersistedSettings settings;
  for (auto member = object.begin(); member != object.end(); ++member) {
    const std::string& key = member.key();
    json& value = member.value();
    if (key == opacity_key) {
      if (!value.is_number()) return std::nullopt;
      settings.opacity = value.get<double>();
    } else if (key == always_on_top_key) {
      if (!value.is_boolean()) return std::nullopt;
      settings.always_on_top = value.get<bool>();
    } else if (key == start_minimised_key) {
      if (!value.is_boolean()) return std::nullopt;
      settings.start_minimised = value.get<bool>();
    } else if (key == window_bounds_key) {
      settings.window_bounds = std::move(value);
    } else {
      settings.extra.emplace(key, std::move(value));
    }
  }
  return settings;
}

// How many broken files are kept beside, the first one included.
constexpr int broken_copies = 100;

std::filesystem::path broken_name(const std::filesystem::path& path, int number) {
  std::filesystem::path kept = path;
  kept += number == 0 ? std::string(".broken") : ".broken." + std::to_string(number);
  return kept;
}

// Moves `path` to the first free name of "<name>.broken", "<name>.broken.1",
// …, never over an earlier one; the last name is reused once all are taken.
// The name it went to, or the error.
fw::Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
  for (int number = 0; number < broken_copies; ++number) {
    const std::filesystem::path kept = broken_name(path, number);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
    const int error = errno;
    if (error == EEXIST) continue;
    if (error != EINVAL) return fw::Error{fw::errno_text(error)};
    // A file system without the flag: look first.
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(kept, ignored))) continue;
    if (::rename(path.c_str(), kept.c_str()) == 0) return kept;
    return fw::Error{fw::errno_text(errno)};
  }
  const std::filesystem::path last = broken_name(path, broken_copies - 1);
  if (::rename(path.c_str(), last.c_str()) == 0) return last;
  return fw::Error{fw::errno_text(errno)};
}

// The broken file stays beside under its own name, and an earlier one is not
// written over, so nothing the user had is lost; the program starts with the
// defaults, which replace it.
void keep_broken_file(const std::filesystem::path& path, std::string_view why) {
  std::filesystem::path kept = path;
  kept += ".broken";
  std::string line = "[settings] " + path.filename().string() + " is " + std::string(why);
  if (auto moved = move_aside(path))
    line += "; kept as " + moved.value().filename().string() + ", starting with the defaults\n";
  else
    line += "; keep " + kept.filename().string() + ": " + moved.error() + "; starting with the defaults\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// For example 0.2 gives 0.35, 1.7 gives 1.0, 0.93995 snaps to 1.0 and 0.9398 stays.
double normalize_opacity(double x) {
  // NaN has to be caught here: it compares false with both limits and would pass through them.
  if (!std::isfinite(x)) return max_opacity;
  double v = x < min_opacity ? min_opacity : x;
  if (v > max_opacity) v = max_opacity;
  if (std::fabs(v - snapped_opacity) < snap_distance) v = max_opacity;
  return v;
}

std::optional<PersistedSettings> parse_settings(std::string_view text) {
  // No JSON text holds a NUL byte, but the parser would take one as the end.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The parser keeps the last of two equal keys; a known key given twice
  // must fail instead, so top-level keys are watched as they are read.
  std::array<bool, known_keys.size()> seen{};
  bool duplicate = false;
  const json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event,
                                                 json& parsed) {
    // Depth 1 is the top-level object, so an "opacity" nested inside "windowBounds" is not
    // counted.
    if (event == json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (std::size_t i = 0; i < known_keys.size(); ++i) {
        if (key != known_keys[i]) continue;
        if (seen[i]) duplicate = true;
        seen[i] = true;
      }
    }
    return true;
  };
  try {
    // With exceptions off, a syntax error yields a discarded value, which is_object() turns away
    // below.
    json document = json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false);
    if (duplicate || !document.is_object()) return std::nullopt;
    return settings_from_object(document);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

json settings_to_json(const PersistedSettings& settings) {
  json object = json::object();
  for (const auto& [key, value] : settings.extra) {
    // The fields are the truth for known names. Without this check a "windowBounds" in `extra`
    // would show up when the field is absent.
    if (!is_known_key(key)) object[key] = value;
  }
  object[std::string(opacity_key)] = settings.opacity;
  object[std::string(always_on_top_key)] = settings.always_on_top;
  object[std::string(start_minimised_key)] = settings.start_minimised;
  if (settings.window_bounds) object[std::string(window_bounds_key)] = *settings.window_bounds;
  return object;
}

// The text is put together by hand because a json object sorts its keys and would place
// "alwaysOnTop" before "opacity".
fw::Result<std::string> serialize_settings(const PersistedSettings& settings) {
  try {
    std::string out = "{\n  ";
    out += json(opacity_key).dump();
    out += ": ";
    out += json(settings.opacity).dump();
    append_member(out, always_on_top_key, settings.always_on_top);
    append_member(out, start_minimised_key, settings.start_minimised);
    if (settings.window_bounds) append_member(out, window_bounds_key, *settings.window_bounds);
    // A known key kept in `extra` would be written twice and break the file.
    for (const auto& [key, value] : settings.extra) {
      if (!is_known_key(key)) append_member(out, key, value);
    }
    out += "\n}";
    return out;
  } catch (const json::exception& error) {
    // dump() throws when a string is not valid UTF-8.
    return fw::fail("serialize settings", error.what());
  }
}

fw::Status save_settings(const std::filesystem::path& path, const PersistedSettings& settings) {
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent path, and there is no folder to create.
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fw::fail("create settings folder", error.message());
  }
  FW_TRY_VALUE(text, serialize_settings(settings));
  // The user's only, like the folder: a folder's mode can be loosened by a
  // backup or a copy.
  return fw::write_whole_file(path, text, "write settings", 0600);
}

fw::Result<PersistedSettings> load_or_create_settings(const std::filesystem::path& path,
                                                      const JsonMap& seed) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    fw::Result<std::string> text = read_whole_file(path);
    if (!text) return std::move(text).take_error();
    const bool utf8 = is_utf8_text(text.value());
    std::optional<PersistedSettings> parsed;
    if (utf8) parsed = parse_settings(text.value());
    if (!parsed) keep_broken_file(path, utf8 ? "not a settings object" : "not UTF-8 text");
    if (parsed) {
      // parse_settings returns the opacity as stored, so the range is enforced here. The file is
      // rewritten only if that changed the value: 0.2 is saved as 0.35, while 0.5 causes no write.
      const double repaired = normalize_opacity(parsed->opacity);
      if (std::fabs(parsed->opacity - repaired) > std::numeric_limits<double>::epsilon()) {
        parsed->opacity = repaired;
        (void)save_settings(path, *parsed);  // the repaired value holds in memory either way
      }
      return std::move(*parsed);
    }
  }

  // Reached when there was no file or its text was rejected; by now a rejected file has been
  // renamed if that was possible.
  PersistedSettings created = settings_from_seed(seed);
  FW_TRY(save_settings(path, created));
  return created;
}

}  // namespace traybase
