#include "traybase/tray/quit.h"

#include "framework/worker_thread.h"
#include "traybase/before_quit.h"
#include "traybase/tray/tray_menu.h"
#include "traybase/tray_base_state.h"
#include "traybase/window_state.h"

namespace traybase {
namespace {

// The window and the icon go, then the program ends: through the loop when
// it runs, else at once.
void finish_quit(const fw::AppHandle& app, bool loop_runs) {
  if (auto window = find_main_window(app)) (void)window->destroy();
  if (auto tray = app.tray(tray_icon_id)) (void)tray->set_visible(false);
  if (loop_runs)
    app.exit(0);
  else
    fw::end_process(0);
}

void quit_sequence(const fw::AppHandle& app) {
  run_before_quit_hook(app, true);
  if (!app.post([app] { finish_quit(app, true); })) finish_quit(app, false);
}

}  // namespace

void quit_application(const fw::AppHandle& app) {
  set_app_quitting(app, true);
  if (!fw::start_worker("quit", [app] { quit_sequence(app); })) quit_sequence(app);
}

}  // namespace traybase
