#include "webhost/page_zoom.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "traybase/settings_store.h"

namespace webhost {
namespace {

// The steps a browser's zoom moves through, so the levels feel familiar.
constexpr std::array<double, 13> zoom_steps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                               1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// A level set by hand between steps still counts as on a step this close.
constexpr double step_tolerance = 0.005;

}  // namespace

double next_zoom(double current, ZoomChange change) {
  if (change == ZoomChange::reset || !std::isfinite(current)) return 1.0;
  if (change == ZoomChange::in) {
    for (double step : zoom_steps)
      if (step > current + step_tolerance) return step;
    return max_zoom;
  }
  for (auto step = zoom_steps.rbegin(); step != zoom_steps.rend(); ++step)
    if (*step < current - step_tolerance) return *step;
  return min_zoom;
}

std::optional<double> zoom_from_setting(const nlohmann::json& stored) {
  if (!stored.is_number()) return std::nullopt;
  const double level = stored.get<double>();
  if (!std::isfinite(level)) return std::nullopt;
  return std::clamp(level, min_zoom, max_zoom);
}

void restore_page_zoom(const fw::AppHandle& app, fw::Window& window) {
  auto settings = traybase::settings_snapshot(app);
  if (!settings) return;
  auto stored = settings->extra.find(std::string(zoom_setting));
  if (stored == settings->extra.end()) return;
  if (auto level = zoom_from_setting(stored->second)) (void)window.set_zoom(*level);
}

void change_page_zoom(const fw::AppHandle& app, fw::Window& window, ZoomChange change) {
  auto current = window.zoom();
  if (!current) return;
  const double level = next_zoom(current.value(), change);
  if (level != current.value()) (void)window.set_zoom(level);
  // A failed write leaves the level for this run; the next change saves it.
  (void)traybase::set_extra_value(app, zoom_setting, level);
}

}  // namespace webhost
