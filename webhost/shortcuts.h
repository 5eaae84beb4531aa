#pragma once
// The window's own keyboard shortcuts and Ctrl with the wheel. The window
// takes only these combinations; every other key and turn reaches the page,
// which has keyboard navigation of its own.
#include <optional>

#include "framework/app.h"

namespace webhost {

enum class Shortcut {
  reload,       // Ctrl+R, F5
  quit,         // Ctrl+Q: as the tray's Quit
  hide,         // Ctrl+W: as the close button
  zoom_in,      // Ctrl+plus (also Ctrl+= and the keypad's +)
  zoom_out,     // Ctrl+minus
  zoom_reset,   // Ctrl+0
  back,         // Alt+Left
  forward,      // Alt+Right
  fullscreen,   // F11: the whole page
  print,        // Ctrl+P: the desktop's print dialog for the page
  switch_focus, // F6, Shift+F6: the keyboard focus between the page and the title bar
};

std::optional<Shortcut> shortcut_for(const fw::KeyPress& key);

// Runs the shortcut on the main window's behalf.
void run_shortcut(const fw::AppHandle& app, fw::Window& window, Shortcut shortcut);

// The window's handlers: keys, and Ctrl with the wheel zooming the page.
fw::KeyHandler shortcut_key_handler(const fw::AppHandle& app);
fw::WheelHandler zoom_wheel_handler(const fw::AppHandle& app);

}  // namespace webhost
