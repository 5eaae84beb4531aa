// The sign-in flow stays in the main window: a sign-in page asked for in a
// new window opens there, and the service's root page leads back home once
// the sign-in cookie is in.
#include <thread>

#include "traybase/window_state.h"
#include "webhost/session/cookie_session.h"
#include "webhost/session/cookie_tasks.h"
#include "webhost/session/main_window_address.h"
#include "framework/worker_thread.h"

namespace webhost::session {
namespace {

using namespace std::chrono_literals;

// Long enough for the service's root page to have set its cookies.
constexpr auto return_home_wait = 200ms;

}  // namespace

void navigate_auth_window(const fw::AppHandle& app, std::string url) {
  // The program's own loads pass the engine's local-file rule: only the
  // service's https pages may come this way.
  if (!is_main_window_address(url)) {
    cookie_log("navigate auth window: refused " + url);
    return;
  }
  fw::start_worker("sign-in-window", [app, url = std::move(url)] {
    auto window = traybase::find_main_window(app);
    if (!window) return;
    if (auto loaded = window->navigate(url); !loaded)
      cookie_log("navigate auth window: " + loaded.error());
  });
}

void return_home_after_auth(const fw::AppHandle& app, std::string home_url) {
  fw::start_worker("return-home", [app, home_url = std::move(home_url)] {
    std::this_thread::sleep_for(return_home_wait);
    auto window = traybase::find_main_window(app);
    if (!window) return;
    auto signed_in = has_auth_cookie(*window);
    if (signed_in && signed_in.value()) (void)window->navigate(home_url);
  });
}

}  // namespace webhost::session
