#pragma once
// The settings record, its file "settings.json", and the library's
// configuration.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/result.h"

namespace traybase {

// Keys in ascending byte order.
using JsonMap = std::map<std::string, nlohmann::json>;

// The label of the window the tray shows, hides and watches, unless the
// embedding program names another.
inline constexpr const char* default_main_window_label = "main";

struct TrayBaseConfig {
  std::string app_name = "App";
  std::string settings_file = "settings.json";
  // (id, label) of the embedding application's own menu items, in order.
  std::vector<std::pair<std::string, std::string>> extra_items;
  std::string main_window_label = default_main_window_label;
  // Applied only when the settings file is created.
  JsonMap default_settings;
  bool show_hide_item = true;
  bool show_always_on_top_item = true;
  bool show_on_start = true;
};

struct PersistedSettings {
  double opacity = 1.0;
  bool always_on_top = false;
  bool start_minimised = false;
  // Carried through unchanged; present with null is not absent.
  std::optional<nlohmann::json> window_bounds;
  // Every other top-level member of the file.
  JsonMap extra;

  friend bool operator==(const PersistedSettings&, const PersistedSettings&) = default;
};

inline constexpr double min_opacity = 0.35;
inline constexpr double max_opacity = 1.0;

// Finite, within 0.35..1.0, and never within 0.0001 of 0.94.
double normalize_opacity(double x);

// The record a settings text holds; nothing when the text is not a JSON
// object, a known member has the wrong type, or a known member is given twice.
// The opacity is returned as stored, not normalised.
std::optional<PersistedSettings> parse_settings(std::string_view text);

// The record as a JSON object with the file's members.
nlohmann::json settings_to_json(const PersistedSettings& settings);

// The exact file text: two-space indentation, no trailing newline, "opacity"
// as a float, then "alwaysOnTop", "startMinimised", "windowBounds" when
// present, then the extra members; object keys in ascending byte order.
// Fails only for text values that are not valid UTF-8.
fw::Result<std::string> serialize_settings(const PersistedSettings& settings);

// Reads the file, repairing its opacity; creates it from the defaults and
// `seed` when it is missing or broken. Fails when an existing file cannot be
// read (also when it is not UTF-8) or a new one cannot be written.
fw::Result<PersistedSettings> load_or_create_settings(const std::filesystem::path& path,
                                                      const JsonMap& seed);

// Writes the whole file through a synced temporary copy renamed over it, so
// a failed save leaves the old file whole; creates its folder when missing.
// Saves running at once each leave one whole record. Errors:
// "create settings folder: {error}", "write settings: {error}".
fw::Status save_settings(const std::filesystem::path& path, const PersistedSettings& settings);

}  // namespace traybase
