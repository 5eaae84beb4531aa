#pragma once
// The page's zoom: the steps the user moves through, and the level kept in
// the settings across restarts.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace webhost {

inline constexpr double min_zoom = 0.5;
inline constexpr double max_zoom = 3.0;
// The settings member that keeps the level.
inline constexpr std::string_view zoom_setting = "zoomLevel";

enum class ZoomChange { in, out, reset };

// The level after `change` from `current`: the next step up or down (held
// within min_zoom..max_zoom), or 1.0.
double next_zoom(double current, ZoomChange change);

// The level a stored settings value stands for: a number held within
// min_zoom..max_zoom; nothing for anything else.
std::optional<double> zoom_from_setting(const nlohmann::json& stored);

// Applies the stored level to the window; nothing without one.
void restore_page_zoom(const fw::AppHandle& app, fw::Window& window);

// Zooms the window's page and keeps the new level in the settings.
void change_page_zoom(const fw::AppHandle& app, fw::Window& window, ZoomChange change);

}  // namespace webhost
