#include "webhost/session/cookie_tasks.h"

#include "traybase/tray_base_state.h"

namespace webhost::session {

void persist_now(const fw::AppHandle& app) {
  auto window = app.window(traybase::main_window_label(app));
  if (!window) return;
  // No cookie capture is wired to the window yet, so there is nothing to save.
}

}  // namespace webhost::session
