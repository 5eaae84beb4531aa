#include "webhost/session/cookie_tasks.h"

namespace webhost::session {

void persist_now(const fw::AppHandle& app) {
  auto window = app.window("main");
  if (!window) return;
  // No cookie capture is wired to the window yet, so there is nothing to save.
}

}  // namespace webhost::session
