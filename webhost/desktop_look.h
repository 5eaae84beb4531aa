#pragma once
// The program's own looks in the desktop's colour scheme and contrast: the
// loading look, the window's and the page area's background, the user style
// sheets; the last scheme the desktop named, kept in the settings so that the
// next start's first frame has it before the desktop answers; and the watch
// that applies the desktop's changes while the program runs.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace webhost {

// The settings key of the last known appearance:
// {"colorScheme": "dark" | "light" | "no-preference", "highContrast": bool}.
inline constexpr const char* appearance_key = "appearance";

nlohmann::json appearance_json(const fw::Appearance& appearance);
// Nothing for a value that is not such an object.
std::optional<fw::Appearance> appearance_from_json(const nlohmann::json& value);

// What the window draws until its first page is on screen ("no preference"
// is the light look the program always had).
fw::FirstFrame loading_look(const fw::Appearance& appearance);
// The window's and the page area's background behind every page.
fw::Rgba window_background(const fw::Appearance& appearance);
// The user style sheets of the main window.
std::vector<std::string> page_style_sheets(const fw::Appearance& appearance);

// The appearance kept from the last run; no preference when none is kept.
fw::Appearance stored_appearance(const fw::AppHandle& app);

// Gives the main window the appearance: its loading look (while it shows),
// its backgrounds and its style sheets; pages follow through the toolkit.
void apply_appearance(const fw::AppHandle& app, const fw::Appearance& appearance);

// Asks the desktop for its appearance without waiting, then applies and
// keeps each answer and change. Main thread.
void follow_desktop_appearance(const fw::AppHandle& app);

}  // namespace webhost
