#pragma once
// The before-quit hook: the one place the embedding program saves its state
// before the process ends (at Quit, and before an update is installed).
#include <chrono>

#include "framework/app.h"
#include "traybase/tray_base_state.h"

namespace traybase {

// How long Quit and the update installation wait for the hook.
inline constexpr std::chrono::seconds before_quit_wait{5};

// Stores `hook`, replacing any earlier one. Dropped without the tray state.
void set_before_quit_hook(const fw::AppHandle& app, BeforeQuitHook hook);

// Runs the hook on a thread named "before-quit" and waits for it at most
// `before_quit_wait`; a hook that runs longer goes on in the background.
// With `take` the hook is moved out, so a second call runs nothing.
void run_before_quit_hook(const fw::AppHandle& app, bool take);

}  // namespace traybase
