/*
 * Gives the rest of the program access to the settings record held in the tray state. Readers copy
 * what they need under `settings_lock`; the setters pass a small edit to update_settings, which
 * changes, saves and, if asked, announces the record under that same lock. Without the tray state,
 * reads give nothing and changes do nothing.
 */
#include "traybase/settings_store.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "traybase/tray_base_state.h"

namespace traybase {

std::optional<PersistedSettings> settings_snapshot(const fw::AppHandle& app) {
  auto state = app.state<TrayBaseState>();
  if (!state) return std::nullopt;
  std::lock_guard guard(state->settings_lock);
  // The copy is made before the guard lets go, so the caller gets one consistent record.
  return state->settings;
}

std::optional<std::string> read_extra_string(const fw::AppHandle& app, std::string_view key) {
  auto state = app.state<TrayBaseState>();
  if (!state) return std::nullopt;
  std::lock_guard guard(state->settings_lock);
  const JsonMap& extra = state->settings.extra;
  auto stored = extra.find(std::string(key));
  if (stored == extra.end() || !stored->second.is_string()) return std::nullopt;
  return stored->second.get<std::string>();
}

fw::Status update_settings(const fw::AppHandle& app,
                           const std::function<bool(PersistedSettings&)>& edit, Announce announce) {
  auto state = app.state<TrayBaseState>();
  if (!state) return {};
  std::lock_guard guard(state->settings_lock);
  // The edit reports whether it changed anything; on false, nothing is written or announced. It
  // runs with the lock held and should touch only the record it is given.
  if (!edit(state->settings)) return {};
  fw::Status saved = save_settings(state->settings_path, state->settings);
  // Announced even if the save failed, since the record in memory has changed either way.
  if (announce == Announce::yes) emit_settings_changed(app, state->settings);
  return saved;
}

void announce_settings(const fw::AppHandle& app) {
  auto state = app.state<TrayBaseState>();
  if (!state) return;
  std::lock_guard guard(state->settings_lock);
  emit_settings_changed(app, state->settings);
}

fw::Status set_extra_value(const fw::AppHandle& app, std::string_view key, nlohmann::json value) {
  return update_settings(
      app,
      [&](PersistedSettings& settings) {
        // `value` is copied here, not moved, because the comparison and the assignment below still
        // need it.
        auto [stored, added] = settings.extra.try_emplace(std::string(key), value);
        if (added) return true;
        if (stored->second == value) return false;
        stored->second = std::move(value);
        return true;
      },
      Announce::no);
}

fw::Status erase_extra(const fw::AppHandle& app, std::string_view key) {
  return update_settings(
      app, [&](PersistedSettings& settings) { return settings.extra.erase(std::string(key)) > 0; },
      Announce::no);
}

fw::Status set_opacity(const fw::AppHandle& app, double opacity) {
  return update_settings(
      app,
      [&](PersistedSettings& settings) {
        // Setting the opacity it already has costs no write. The number is stored as given, so
        // keeping it in range is up to the caller.
        if (std::fabs(settings.opacity - opacity) <= std::numeric_limits<double>::epsilon()) {
          return false;
        }
        settings.opacity = opacity;
        return true;
      },
      Announce::no);
}

}  // namespace traybase
