#pragma once
// The cookie work that runs beside the event loop.
#include "framework/app.h"

namespace webhost::session {

// Saves the browser's sign-in cookies before the application ends.
void persist_now(const fw::AppHandle& app);

}  // namespace webhost::session
