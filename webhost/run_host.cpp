#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "framework/notification.h"
#include "traybase/tray_base.h"
#include "traybase/tray_base_state.h"
#include "traybase/window_state.h"
#include "webhost/host.h"
#include "webhost/session/cookie_tasks.h"
#include "webhost/setup_host.h"

namespace webhost {
namespace {

struct ExitPersist {
  std::atomic<bool> started{false};
};

constexpr const char* saving_reason = "Saving your sign-in";

void exit_persist(fw::AppHandle app, fw::LogoutInhibit logout_hold) {
  pthread_setname_np(pthread_self(), "exit-persist");
  // Not quitting yet: until the cookies are saved, closing the main window
  // only hides it, so the window they are read from stays.
  if (auto save = app.state<ExitSave>(); save && save->run)
    save->run(app);
  else
    session::persist_now(app);
  logout_hold.release();
  traybase::set_app_quitting(app, true);
  app.exit(0);
}

}  // namespace

void on_run_event(fw::AppHandle& app, fw::RunEvent& event) {
  if (event.kind != fw::RunEvent::Kind::exit_requested) return;
  if (traybase::app_quitting(app)) return;

  if (app.state_or_make<ExitPersist>()->started.exchange(true)) return;

  event.prevent_exit();
  // The session manager ends the program with the session unless asked to wait.
  auto logout_hold = app.inhibit_logout(saving_reason);
  if (!logout_hold) std::fprintf(stderr, "[exit] %s\n", logout_hold.error().c_str());
  try {
    std::thread(exit_persist, app,
                logout_hold ? std::move(logout_hold).value() : fw::LogoutInhibit{})
        .detach();
  } catch (...) {
    // The guard is already claimed, so the next exit request passes.
  }
}

int run_host(HostConfig config, fw::AppContext context, fw::RuntimePtr runtime,
             std::vector<std::string> args) {
  fw::Builder builder;
  traybase::attach_tray_base(builder);
  builder.plugin(fw::notification_plugin());
  builder.setup([config](fw::AppHandle& app) { return setup_host(app, config); });
  builder.on_window_event(traybase::on_main_window_event);

  auto application = builder.build(std::move(context), std::move(runtime), std::move(args));
  if (!application) {
    std::fprintf(stderr, "building the application failed: %s\n", application.error().c_str());
    std::abort();
  }
  return application.value().run(on_run_event);
}

}  // namespace webhost
