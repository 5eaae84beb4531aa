// Signing out: the service's cookies leave the browser and the cookie file,
// the region is forgotten, and the window shows the home page.
#include <mutex>
#include <thread>

#include "traybase/window_state.h"
#include "webhost/session/cookie_file.h"
#include "webhost/session/cookie_read_ahead.h"
#include "webhost/session/cookie_rules.h"
#include "webhost/session/cookie_session.h"
#include "webhost/session/cookie_tasks.h"
#include "framework/worker_thread.h"

namespace webhost::session {
namespace {

using namespace std::chrono_literals;

void delete_service_cookies(fw::Window& webview) {
  auto listed = webview.cookies();
  if (!listed) return;  // the wipe below still clears everything
  for (const auto& cookie : listed.value()) {
    if (!cookie.domain || cookie.domain->empty()) continue;
    std::string_view domain = *cookie.domain;
    if (domain.starts_with('.')) domain.remove_prefix(1);
    if (!is_service_cookie_domain(domain)) continue;
    if (auto deleted = webview.delete_cookie(cookie); !deleted)
      cookie_log("delete failed: " + deleted.error());
  }
}

fw::Status empty_cookie_file(const fw::AppHandle& app) {
  FW_TRY_VALUE(path, cookie_file_path(app));
  FW_TRY(create_cookie_folder(path));
  return reset_cookie_file(path);
}

void sign_out(const fw::AppHandle& app, const std::string& home_url,
              const std::function<void()>& forget_region) {
  auto window = traybase::find_main_window(app);
  if (!window) return;
  if (auto cleared = clear_session(app, *window); !cleared)
    cookie_log("sign out: " + cleared.error());
  if (forget_region) forget_region();
  std::this_thread::sleep_for(50ms);
  if (auto loaded = window->navigate(home_url); !loaded)
    cookie_log("navigate after sign out: " + loaded.error());
  traybase::show_main_window(app);
}

}  // namespace

fw::Status clear_session(const fw::AppHandle& app, fw::Window& webview) {
  auto session = cookie_session(app);
  // Counted before waiting: a save under way finishes first, one that began
  // before this point writes nothing after it.
  session->sign_out_generation.fetch_add(1);
  std::lock_guard lock(session->session_lock);
  // A restore that has not taken the file read ahead at start-up yet would
  // put the sign-in back from it: under the lock, no restore is half done.
  discard_cookies_read_ahead(app);
  session->cookies_busy.store(true);
  delete_service_cookies(webview);
  if (auto cleared = webview.clear_browsing_data(); !cleared)
    cookie_log("clear browsing data: " + cleared.error());
  auto emptied = empty_cookie_file(app);
  if (emptied) {
    record_fingerprint(*session, {});
    session->restore_pending.store(false);
  }
  session->cookies_busy.store(false);
  return emptied;
}

void sign_out_task(const fw::AppHandle& app, std::string home_url,
                   std::function<void()> forget_region) {
  fw::start_worker("sign-out", [app, home_url = std::move(home_url),
                            forget_region = std::move(forget_region)] {
    sign_out(app, home_url, forget_region);
  });
}

}  // namespace webhost::session
