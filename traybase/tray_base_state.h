#pragma once
// The tray library's shared state, registered in the application's registry.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "traybase/settings.h"

namespace traybase {

using BeforeQuitHook = std::function<void(fw::AppHandle)>;

struct TrayBaseState {
  std::string app_name;
  std::string main_window_label;
  bool show_hide_item = true;
  bool show_always_on_top_item = true;
  bool show_on_start = true;
  std::filesystem::path settings_path;

  // Read and changed only through traybase/settings_store.h.
  std::mutex settings_lock;
  PersistedSettings settings;  // guarded by settings_lock

  std::mutex extra_items_lock;
  std::vector<std::pair<std::string, std::string>> extra_items;  // guarded by extra_items_lock

  std::mutex before_quit_hook_lock;
  std::shared_ptr<BeforeQuitHook> before_quit_hook;  // guarded by before_quit_hook_lock
};

// True once the application is on its way out: closing the main window then
// really closes it.
struct AppQuitting {
  std::atomic<bool> value{false};
};

fw::Status init_tray_base(const fw::AppHandle& app, TrayBaseConfig config);

// Whether the quitting flag is registered and set.
bool app_quitting(const fw::AppHandle& app);
void set_app_quitting(const fw::AppHandle& app, bool quitting);

// Call with the settings lock held, passing the locked record.
void emit_settings_changed(const fw::AppHandle& app, const PersistedSettings& settings);

// The main window's label: from the tray state, the default without it.
std::string main_window_label(const fw::AppHandle& app);

}  // namespace traybase
