/*
 * Shows, hides, raises and fades the main window, and makes sure its first show at start is not
 * lost. The plain show, hide and close calls post their "_now" counterparts to the main thread.
 * restore_window_state asks for the first show once and starts the watchdog; a finished page load
 * is a second route to it. These paths, the window events and the watchdog's timers coordinate
 * through the atomic flags in MainWindowFlags.
 */
#include "traybase/window_state.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <vector>

#include "traybase/settings_store.h"
#include "traybase/tray_base_state.h"

namespace traybase {
namespace {

using namespace std::chrono_literals;

struct SettingsSnapshot {
  double opacity = 1.0;
  bool always_on_top = false;
  bool start_minimised = false;
};

// Nothing when there is no settings snapshot. show_main_window_now then takes "not on top" and
// full opacity, and start_minimised_setting answers false.
std::optional<SettingsSnapshot> read_settings(const fw::AppHandle& app) {
  auto settings = settings_snapshot(app);
  if (!settings) return std::nullopt;
  return SettingsSnapshot{settings->opacity, settings->always_on_top, settings->start_minimised};
}

bool start_minimised_setting(const fw::AppHandle& app) {
  auto settings = read_settings(app);
  return settings && settings->start_minimised;
}

// Losing focus or hiding clears main_window_active, but main_window_shown_once stays set. A window
// that was shown and then hidden by the user therefore still counts as up, and the watchdog leaves
// it alone.
bool window_is_up(MainWindowFlags& flags) {
  return flags.main_window_active.load() || flags.main_window_shown_once.load();
}

// Runs on the main thread when it can be reached, else right here.
void on_main_thread(const fw::AppHandle& app, void (*operation)(const fw::AppHandle&)) {
  // The closure holds its own copy of the handle, as it may run after the caller has returned.
  auto posted = app.post([app, operation] { operation(app); });
  if (!posted) operation(app);
}

void show_main_window_minimised(const fw::AppHandle& app) {
  auto window = find_main_window(app);
  if (!window) return;
  (void)window->minimize();
  (void)window->show();
}

}  // namespace

std::shared_ptr<MainWindowFlags> main_window_flags(const fw::AppHandle& app) {
  return app.state_or_make<MainWindowFlags>();
}

std::optional<fw::Window> find_main_window(const fw::AppHandle& app) {
  if (auto window = app.window(main_window_label(app))) return window;
  auto windows = app.windows();
  // Without a window of the expected label, the first one listed stands in for it.
  if (!windows.empty()) return windows.front();
  return std::nullopt;
}

void show_main_window(const fw::AppHandle& app) { on_main_thread(app, show_main_window_now); }

void hide_main_window(const fw::AppHandle& app) { on_main_thread(app, hide_main_window_now); }

void close_main_window(const fw::AppHandle& app) { on_main_thread(app, close_main_window_now); }

void close_main_window_now(const fw::AppHandle& app) {
  if (app.tray_host_present()) {
    hide_main_window_now(app);
    return;
  }
  if (auto window = find_main_window(app)) (void)window->minimize();
}

namespace {

// A show asked for while the window is still being made finds it a moment
// later: a few more looks, 10 ms apart, on the loop's timer.
constexpr int show_retries = 5;
constexpr auto show_retry_wait = 10ms;

// Looks at most six times, with retries_left going from 5 to 0, so over about 50 ms. After that
// the request is dropped and the flags stay as they were, which lets the watchdog try again.
void show_main_window_now(const fw::AppHandle& app, int retries_left) {
  std::optional<fw::Window> window = find_main_window(app);
  if (!window) {
    if (retries_left > 0)
      (void)app.post_after(show_retry_wait,
                           [app, retries_left] { show_main_window_now(app, retries_left - 1); });
    return;
  }

  auto settings = read_settings(app);
  bool always_on_top = settings && settings->always_on_top;

  // Every request may fail on its own; the rest of the sequence still helps.
  (void)window->unminimize();
  (void)window->show();
  // Asks whether the first request took effect; a query that fails counts as not minimised.
  if (auto minimized = window->is_minimized(); minimized && minimized.value()) {
    (void)window->unminimize();
  }
  (void)window->present();
  // With the setting on, the brief toggle would end by switching it off, so that case takes the
  // focus alone.
  if (!always_on_top) {
    // Briefly on top raises the window above others without leaving it there.
    (void)window->set_always_on_top(true);
    (void)window->set_focus();
    (void)window->set_always_on_top(false);
  } else {
    (void)window->set_focus();
  }
  apply_native_opacity(*window, settings ? settings->opacity : 1.0);

  // Set after a window was found and asked to show, because the watchdog and the page-load handler
  // read these flags as "no further show needed".
  auto flags = main_window_flags(app);
  flags->main_window_active.store(true);
  flags->main_window_shown_once.store(true);
}

}  // namespace

void show_main_window_now(const fw::AppHandle& app) { show_main_window_now(app, show_retries); }

void hide_main_window_now(const fw::AppHandle& app) {
  auto window = find_main_window(app);
  if (!window) return;
  (void)window->hide();
  main_window_flags(app)->main_window_active.store(false);
}

void set_main_window_always_on_top(const fw::AppHandle& app, bool on) {
  if (auto window = find_main_window(app)) (void)window->set_always_on_top(on);
}

bool apply_native_opacity(fw::Window& window, double opacity) {
  // 0.5 gives 127.5, which rounds to 128, so the window gets 128/255, about 0.502.
  double scaled = std::round(opacity * 255.0);  // halves away from zero
  // Converting NaN or an infinity to int is undefined, so such values become 255, fully opaque.
  int alpha = std::isfinite(scaled) ? static_cast<int>(std::clamp(scaled, 0.0, 255.0)) : 255;
  return window.set_native_opacity(alpha / 255.0).ok();
}

std::string page_opacity_script(std::optional<double> opacity) {
  if (!opacity) return "document.documentElement.style.opacity = '';";
  char digits[32];
  // The shortest form of a double takes at most 24 characters, so the buffer suffices. to_chars
  // ignores the locale and writes "." as the decimal point, as CSS requires.
  auto end = std::to_chars(digits, digits + sizeof digits, *opacity).ptr;  // shortest round-trip form
  return "document.documentElement.style.opacity = '" + std::string(digits, end) + "';";
}

void set_window_opacity(const fw::AppHandle& app, double opacity) {
  // std::clamp would let NaN through, so it is turned into full opacity first.
  double clamped = std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0);
  auto window = find_main_window(app);
  if (!window) return;
  // Just one of the two fades may apply: 0.5 on the window and 0.5 on the page would look like
  // 0.25. When the native one works, the page's is cleared; otherwise the page does the fading.
  if (apply_native_opacity(*window, clamped)) {
    (void)window->eval(page_opacity_script(std::nullopt));
  } else {
    (void)window->eval(page_opacity_script(clamped));
  }
}

bool has_start_minimised_switch(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--start-minimised") != args.end();
}

bool start_hidden(const fw::AppHandle& app) {
  return has_start_minimised_switch(app.args()) || start_minimised_setting(app);
}

void restore_window_state(const fw::AppHandle& app) {
  auto state = app.state<TrayBaseState>();
  if (!state) return;
  auto settings = read_settings(app);

  if (auto window = find_main_window(app)) (void)window->set_always_on_top(settings->always_on_top);
  set_window_opacity(app, settings->opacity);

  // exchange returns the old value, so the first call goes on to the initial show and later calls
  // merely reapply on-top and opacity.
  if (main_window_flags(app)->initial_show_requested.exchange(true)) return;
  if (has_start_minimised_switch(app.args()) || settings->start_minimised) {
    // Hidden, it could only come back through the tray: without a host for
    // the icon it starts in the task list instead.
    if (!app.tray_host_present()) show_main_window_minimised(app);
    return;
  }
  if (!state->show_on_start) return;

  show_main_window(app);
  initial_show_watchdog(app);
}

namespace {

// The later looks of the watchdog: while the window is still not up, show it
// again, then look once more after the next wait.
void look_again(const fw::AppHandle& app, std::shared_ptr<MainWindowFlags> flags,
                std::vector<std::chrono::milliseconds> waits) {
  const bool neither_up = !flags->main_window_active.load() && !flags->main_window_shown_once.load();
  // The start-hidden choice is read again at each look, as the setting may have changed during the
  // wait.
  if (!neither_up || start_hidden(app)) return;
  show_main_window(app);
  // The look at 550 ms receives {1200ms} and plans the one at 1750 ms with an empty list. That
  // last look still shows the window, then ends the chain here.
  if (waits.empty()) return;
  const auto wait = waits.front();
  waits.erase(waits.begin());
  (void)app.post_after(wait, [app, flags, waits] { look_again(app, flags, waits); });
}

}  // namespace

void initial_show_watchdog(const fw::AppHandle& app) {
  // Held across the waits: the flags outlive a registry torn down meanwhile.
  auto flags = main_window_flags(app);
  (void)app.post_after(150ms, [app, flags] {
    // A window that is up at this first look ends the watchdog; no later look is planned.
    if (window_is_up(*flags) || has_start_minimised_switch(app.args())) return;
    if (start_minimised_setting(app)) return;
    show_main_window(app);
    (void)app.post_after(400ms, [app, flags] { look_again(app, flags, {1200ms}); });
  });
}

void on_main_page_load(fw::AppHandle& app, fw::Window& window, const fw::PageLoadEvent& event) {
  if (event.phase != fw::PageLoadEvent::Phase::finished) return;
  auto state = app.state<TrayBaseState>();
  if (window.label() != main_window_label(app)) return;
  if (start_hidden(app)) return;
  // Without a state restore_window_state returns early, so this handler still provides the first
  // show. The shown-once flag keeps a reload from bringing back a window the user has hidden.
  if ((!state || state->show_on_start) && !main_window_flags(app)->main_window_shown_once.load()) {
    show_main_window(app);
  }
}

void on_main_window_event(fw::AppHandle& app, fw::Window& window, fw::WindowEvent& event) {
  bool is_main = window.label() == main_window_label(app);
  switch (event.kind) {
    case fw::WindowEvent::Kind::close_requested:
      // While the app quits the close must go through; prevented, it would turn into a hide or a
      // minimise.
      if (app_quitting(app)) return;
      if (is_main) {
        event.prevent_close();
        close_main_window(app);
      }
      return;
    case fw::WindowEvent::Kind::focus_changed:
      // A visible window that loses focus becomes inactive here, which is why window_is_up also
      // reads the shown-once flag.
      if (is_main) main_window_flags(app)->main_window_active.store(event.focused);
      return;
    default:
      return;
  }
}

}  // namespace traybase
