#pragma once
// Keeps the main window useful when the service cannot be loaded or the
// engine's processes die: our offline page instead of the engine's error,
// retries when the network comes back and on a growing pause, the page
// loaded again after a web process died, and the sign-in put back into the
// engine after its network process died. The decisions are in
// load_recovery.h; these are the handlers that carry them out.
#include "framework/app.h"
#include "webhost/home_url.h"

namespace webhost {

// Fills the window's load-failure and process handlers, wraps its page-load
// handler and sets the web process's memory limit. On the main thread,
// before the window is created.
void install_load_recovery(const fw::AppHandle& app, fw::WindowOptions& options,
                           SharedHomeUrl home);

}  // namespace webhost
