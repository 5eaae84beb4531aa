/*
 * Maps key presses and Ctrl+wheel turns to actions on the window or the whole application. The key
 * handler looks a press up with shortcut_for and passes a match to run_shortcut; without a match
 * it returns false and runs nothing. The wheel handler bypasses that lookup and calls
 * change_page_zoom directly, as the zoom keys do in the end. Between events only the wheel's
 * unfinished fraction of a step is kept.
 */
#include "webhost/shortcuts.h"

#include <memory>
#include <string_view>

#include "traybase/tray/quit.h"
#include "traybase/window_state.h"
#include "webhost/page_scripts.h"
#include "webhost/page_zoom.h"

namespace webhost {
namespace {

// With shift_allowed, Shift may be up or down; it is not required.
bool only_control(const fw::KeyModifiers& m, bool shift_allowed = false) {
  return m.control && !m.alt && !m.meta && (shift_allowed || !m.shift);
}
bool only_alt(const fw::KeyModifiers& m) { return m.alt && !m.control && !m.meta && !m.shift; }
bool none(const fw::KeyModifiers& m) { return !m.alt && !m.control && !m.meta && !m.shift; }

bool any_of(std::string_view key, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (key == name) return true;
  return false;
}

}  // namespace

// Key names are compared exactly, case included. Presses with no modifier or Alt alone are settled
// in their own blocks, while a Ctrl press may pass through both Ctrl blocks.
std::optional<Shortcut> shortcut_for(const fw::KeyPress& press) {
  const std::string_view key = press.key;
  const fw::KeyModifiers& m = press.modifiers;
  if (none(m)) {
    if (key == "F5") return Shortcut::reload;
    if (key == "F11") return Shortcut::fullscreen;
    if (key == "F6") return Shortcut::switch_focus;
    return std::nullopt;
  }
  // Shift+F6 goes the other way round: between two places, to the same one.
  if (key == "F6" && m.shift && !m.alt && !m.control && !m.meta) return Shortcut::switch_focus;
  if (only_alt(m)) {
    if (key == "Left") return Shortcut::back;
    if (key == "Right") return Shortcut::forward;
    return std::nullopt;
  }
  // Plus and minus sit on a shifted key in many layouts.
  if (only_control(m, true)) {
    if (any_of(key, {"plus", "equal", "KP_Add"})) return Shortcut::zoom_in;
    if (any_of(key, {"minus", "KP_Subtract"})) return Shortcut::zoom_out;
  }
  // Shift is refused from here on: Ctrl+Shift+0 passes the looser test above, matches no zoom name
  // there, and ends as no shortcut.
  if (only_control(m)) {
    if (key == "r") return Shortcut::reload;
    if (key == "q") return Shortcut::quit;
    if (key == "w") return Shortcut::hide;
    if (key == "p") return Shortcut::print;
    if (any_of(key, {"0", "KP_0"})) return Shortcut::zoom_reset;
  }
  return std::nullopt;
}

void run_shortcut(const fw::AppHandle& app, fw::Window& window, Shortcut shortcut) {
  switch (shortcut) {
    case Shortcut::reload: (void)window.reload(); break;
    case Shortcut::quit: traybase::quit_application(app); break;
    // As the close button: into the tray, or minimised where no tray shows.
    case Shortcut::hide: traybase::close_main_window(app); break;
    case Shortcut::zoom_in: change_page_zoom(app, window, ZoomChange::in); break;
    case Shortcut::zoom_out: change_page_zoom(app, window, ZoomChange::out); break;
    case Shortcut::zoom_reset: change_page_zoom(app, window, ZoomChange::reset); break;
    case Shortcut::back: (void)window.go_back(); break;
    case Shortcut::forward: (void)window.go_forward(); break;
    case Shortcut::fullscreen: (void)window.eval(FULLSCREEN_TOGGLE_SCRIPT()); break;
    case Shortcut::print: (void)window.print(); break;
    case Shortcut::switch_focus: (void)window.eval(TITLE_BAR_FOCUS_SCRIPT(), window_chrome_world); break;
  }
}

fw::KeyHandler shortcut_key_handler(const fw::AppHandle& app) {
  return [app](fw::Window& window, const fw::KeyPress& key) {
    auto shortcut = shortcut_for(key);
    if (!shortcut) return false;
    run_shortcut(app, window, *shortcut);
    // The key counts as taken even when the action failed, since run_shortcut reports nothing
    // back.
    return true;
  };
}

fw::WheelHandler zoom_wheel_handler(const fw::AppHandle& app) {
  // A touchpad turns in fractions of a notch: they add up to whole steps.
  auto pending = std::make_shared<double>(0.0);
  return [app, pending](fw::Window& window, const fw::WheelTurn& turn) {
    const fw::KeyModifiers& m = turn.modifiers;
    // Any turn without Ctrl alone drops the remainder, so an old fraction can't tip a later zoom.
    if (!m.control || m.alt || m.meta || m.shift) {
      *pending = 0;
      return false;
    }
    *pending += turn.delta;
    // Negative turns zoom in: three of -0.4 add up to -1.2, giving one step and leaving -0.2.
    while (*pending <= -1.0) {
      *pending += 1.0;
      change_page_zoom(app, window, ZoomChange::in);
    }
    while (*pending >= 1.0) {
      *pending -= 1.0;
      change_page_zoom(app, window, ZoomChange::out);
    }
    // Taken even while the sum is still short of a step.
    return true;
  };
}

}  // namespace webhost
