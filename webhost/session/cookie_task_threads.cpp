// The restore at start-up, the periodic save, and the save after a sign-in:
// each on a detached thread of its own.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "traybase/tray_base_state.h"
#include "webhost/session/cookie_session.h"
#include "webhost/session/cookie_tasks.h"
#include "framework/worker_thread.h"

namespace webhost::session {
namespace {

void start_poll(const fw::AppHandle& app, fw::Window webview, std::string home_url);

void restore_then_load_home(const fw::AppHandle& app, fw::Window webview,
                            const std::function<std::string()>& decide_home_url) {
  // Held, not looked up: deciding the home URL may outlast the application.
  const auto session = cookie_session(app);
  if (!session) return;
  const CookieSchedule& schedule = session->schedule;
  const std::string home_url = decide_home_url();
  // A hint: the page loads all the same without it.
  (void)webview.warm_connection(home_url);
  for (auto delay : schedule.restore_delays) {
    if (delay > 0ms) std::this_thread::sleep_for(delay);
    bool confirmed = false;
    auto restored = restore_cookies(app, webview, &confirmed);
    if (!restored && sign_in_waits_for_keyring(app)) {
      // The page loads signed out now; the poll restores once the keyring answers.
      cookie_log("sign-in waits for the keyring: " + restored.error());
      break;
    }
    if (!restored) {
      cookie_log("restore retry: " + restored.error());
      continue;
    }
    if (restored.value()) {
      cookie_log("restored persisted Apple cookies");
      // The browser answered that it holds the sign-in: every cookie's
      // addition has completed, there is nothing left to settle. Without
      // that answer the pause stays.
      if (!confirmed) std::this_thread::sleep_for(schedule.after_restore);
    } else {
      cookie_log("no persisted cookies");
    }
    break;
  }
  // The service's first request thus carries whatever was restored.
  if (auto loaded = webview.navigate(home_url); !loaded)
    cookie_log("navigate after restore: " + loaded.error());
  start_poll(app, std::move(webview), home_url);
}

// Whether a poll lists the cookies: listing wakes the engine's processes, so
// the poll skips it while the engine reports no change. It still lists once a
// listed cookie has expired, which changes the set without a report, and now
// and then all the same.
struct ListingDue {
  std::optional<std::uint64_t> changes_at_listing;  // none: list at the next poll
  std::chrono::steady_clock::time_point listed_at;

  bool now(std::uint64_t changes, std::int64_t next_expiry, std::chrono::milliseconds list_anyway_after) const {
    return changes_at_listing != changes ||
           std::chrono::steady_clock::now() >= by_time(next_expiry, list_anyway_after);
  }
  // When a listing comes due without a change: at the next expiry or the
  // listing all the same, whichever is first.
  std::chrono::steady_clock::time_point by_time(std::int64_t next_expiry,
                                                std::chrono::milliseconds list_anyway_after) const {
    const auto anyway = listed_at + list_anyway_after;
    const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const std::int64_t to_expiry = next_expiry - unix_now.count();
    // A far expiry (or none) cannot come before the listing all the same.
    if (to_expiry >= std::chrono::duration_cast<std::chrono::seconds>(list_anyway_after).count()) return anyway;
    return std::min(anyway, std::chrono::steady_clock::now() + std::chrono::seconds(to_expiry));
  }
  // The count is taken before listing: a change during it is listed next time.
  void listing(std::uint64_t changes) {
    changes_at_listing = changes;
    listed_at = std::chrono::steady_clock::now();
  }
};

// A sign-in that waited for the keyring: put back once the file opens, and
// the home page loaded again to carry it. A sign-in made meanwhile wins.
void restore_when_keyring_answers(const fw::AppHandle& app, fw::Window& webview,
                                  const std::string& home_url) {
  auto signed_in = has_auth_cookie(webview);
  if (signed_in && signed_in.value()) {
    cookie_session(app)->restore_pending.store(false);
    return;
  }
  auto restored = restore_cookies(app, webview);
  if (!restored) {
    if (!sign_in_waits_for_keyring(app)) cookie_log("restore retry: " + restored.error());
    return;
  }
  if (!restored.value()) return;
  cookie_log("restored persisted Apple cookies");
  if (home_url.empty()) return;
  if (auto loaded = webview.navigate(home_url); !loaded)
    cookie_log("navigate after restore: " + loaded.error());
}

void poll(const fw::AppHandle& app, fw::Window webview, const std::string& home_url) {
  auto session = cookie_session(app);
  // Held, not looked up: the registry empties once the event loop has ended.
  auto quitting = app.state<traybase::AppQuitting>();
  ListingDue due;
  const auto interval = session->schedule.poll_interval;
  const auto list_anyway_after = session->schedule.list_anyway_after;
  // The polls keep one rhythm, every interval from the start: a change is
  // listed at the next one, as if the poll had looked all along.
  auto next_poll = std::chrono::steady_clock::now();
  auto sleep_to_next_poll = [&] {
    const auto now = std::chrono::steady_clock::now();
    while (next_poll <= now) next_poll += interval;
    std::this_thread::sleep_until(next_poll);
  };
  for (;;) {
    sleep_to_next_poll();
    // Skipped, not ended: an update that fails after the program began to
    // quit lowers the flag again, and the program goes on.
    if (quitting ? quitting->value.load() : traybase::app_quitting(app)) continue;
    if (session->cookies_busy.load()) continue;
    if (session->restore_pending.load()) restore_when_keyring_answers(app, webview, home_url);
    const std::uint64_t changes = webview.cookie_changes();
    const std::int64_t next_expiry = session->next_expiry.load();
    if (!due.now(changes, next_expiry, list_anyway_after)) {
      // Nothing to list: asleep until the engine reports a change or a
      // listing comes due by time, rather than awake at every poll. A
      // restore waiting for the keyring (at start, or after the page came
      // back from offline) looks at every poll.
      (void)webview.wait_for_cookie_change(changes, due.by_time(next_expiry, list_anyway_after),
                                           [&session] { return session->restore_pending.load(); });
      continue;
    }
    due.listing(changes);
    if (auto saved = save_cookies(app, webview); !saved) {
      cookie_log("poll: " + saved.error());
      due = ListingDue{};  // a failed save is tried again at the next poll
    }
  }
}

void start_poll(const fw::AppHandle& app, fw::Window webview, std::string home_url) {
  fw::start_worker("cookie-poll", [app, webview = std::move(webview),
                                   home_url = std::move(home_url)]() mutable {
    poll(app, std::move(webview), home_url);
  });
}

void capture_on_auth(const fw::AppHandle& app, fw::Window webview) {
  auto signed_in = has_auth_cookie(webview);
  if (!signed_in) return cookie_log("save on auth: " + signed_in.error());
  if (!signed_in.value()) return;
  if (auto saved = save_cookies(app, webview); !saved)
    cookie_log("save on auth: " + saved.error());
}

}  // namespace

void restore_task(const fw::AppHandle& app, fw::Window webview, std::string home_url) {
  restore_task(app, std::move(webview), [home_url = std::move(home_url)] { return home_url; });
}

void restore_task(const fw::AppHandle& app, fw::Window webview, std::function<std::string()> decide_home_url) {
  fw::start_worker("cookie-restore", [app, webview = std::move(webview),
                                      decide_home_url = std::move(decide_home_url)]() mutable {
    restore_then_load_home(app, std::move(webview), decide_home_url);
  });
}

void poll_task(const fw::AppHandle& app, fw::Window webview) {
  start_poll(app, std::move(webview), {});
}

void capture_on_auth_task(const fw::AppHandle& app, fw::Window webview) {
  fw::start_worker("cookie-capture", [app, webview = std::move(webview)]() mutable {
    capture_on_auth(app, std::move(webview));
  });
}

}  // namespace webhost::session
