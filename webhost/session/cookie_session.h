#pragma once
// The process-wide state of the cookie tasks, one object in the application's
// registry: the busy flag that keeps saves out while the browser's cookies
// change, the fingerprint of the set last written or restored, and the waits
// of the restore and the poll.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"

namespace webhost::session {

using namespace std::chrono_literals;

struct CookieSchedule {
  // The waits before the restore attempts: about 31.3 s in all. The first
  // attempt starts at once: the web view exists when the task starts.
  std::vector<std::chrono::milliseconds> restore_delays{0ms,    100ms,  200ms,  400ms,  800ms,
                                                        1600ms, 3200ms, 5000ms, 8000ms, 12000ms};
  // The pause after a restore before the home page loads, where the browser
  // could not confirm that it holds the restored sign-in.
  std::chrono::milliseconds after_restore{300ms};
  std::chrono::milliseconds poll_interval{5s};
  // A poll lists the browser's cookies only after the engine reported a
  // change, and at the latest after this long without one.
  std::chrono::milliseconds list_anyway_after{60s};
};

struct CookieSession {
  CookieSchedule schedule;  // fixed once the tasks run
  std::atomic<bool> cookies_busy{false};
  std::mutex fingerprint_lock;
  std::string last_cookie_fingerprint;  // guarded by fingerprint_lock
};

// The application's object, made with the default schedule on first use.
std::shared_ptr<CookieSession> cookie_session(const fw::AppHandle& app);

// Compares and replaces the fingerprint under its lock.
// True when `fingerprint` differs from the recorded one, which it then replaces.
bool record_if_changed(CookieSession& session, const std::string& fingerprint);
void record_fingerprint(CookieSession& session, std::string fingerprint);
// True when `fingerprint` is the one recorded last.
bool fingerprint_is_recorded(CookieSession& session, const std::string& fingerprint);

// One diagnostic line "[cookies] {line}" on standard error.
void cookie_log(const std::string& line);

}  // namespace webhost::session
