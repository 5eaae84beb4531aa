/*
 * Loads the settings and registers the library's two shared objects, TrayBaseState and
 * AppQuitting, which the other functions look up by type. A failed load registers neither. Until
 * both are registered the lookups fall back to "not quitting" and to the default window label.
 */
#include "traybase/tray_base_state.h"

#include <system_error>

namespace traybase {
namespace {

// The settings folder: the application data folder, else the working
// directory, else ".".
std::filesystem::path settings_folder(const fw::AppHandle& app) {
  if (auto data = app.app_data_dir()) return std::move(data).value();
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  if (!error) return cwd;
  return ".";
}

}  // namespace

fw::Status init_tray_base(const fw::AppHandle& app, TrayBaseConfig config) {
  auto folder = settings_folder(app);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // the write below reports a failure
  auto path = folder / config.settings_file;

  auto loaded = load_or_create_settings(path, config.default_settings);
  if (!loaded) return std::move(loaded).take_error();

  auto state = std::make_shared<TrayBaseState>();
  state->app_name = std::move(config.app_name);
  state->main_window_label = std::move(config.main_window_label);
  state->show_hide_item = config.show_hide_item;
  state->show_always_on_top_item = config.show_always_on_top_item;
  state->show_on_start = config.show_on_start;
  state->settings_path = std::move(path);
  state->settings = std::move(loaded).value();
  state->extra_items = std::move(config.extra_items);
  // The state is filled before it is registered, so no other thread can find it half set. From
  // here on settings and extra_items may be touched only under their locks.
  app.manage(std::move(state));
  app.manage(std::make_shared<AppQuitting>());
  return {};
}

bool app_quitting(const fw::AppHandle& app) {
  auto flag = app.state<AppQuitting>();
  return flag && flag->value.load();
}

void set_app_quitting(const fw::AppHandle& app, bool quitting) {
  // Without a registered flag the request is dropped, and app_quitting goes on answering false.
  if (auto flag = app.state<AppQuitting>()) flag->value.store(quitting);
}

void emit_settings_changed(const fw::AppHandle& app, const PersistedSettings& settings) {
  // Takes no lock itself: the caller already holds settings_lock, and a std::mutex must not be
  // locked twice by the same thread.
  app.emit("settings:changed", settings_to_json(settings));
}

std::string main_window_label(const fw::AppHandle& app) {
  if (auto state = app.state<TrayBaseState>()) return state->main_window_label;
  return default_main_window_label;
}

}  // namespace traybase
