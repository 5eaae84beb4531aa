#pragma once
// The process-wide state of the cookie tasks, one object in the application's
// registry: the session lock that orders saves, restores and sign-outs, the
// fingerprint of the set last written or restored, the sign-in kept on disk
// until the keyring answers, and the waits of the restore and the poll.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"
#include "webhost/session/cookie_schedule.h"

namespace webhost::session {

using namespace std::chrono_literals;

struct CookieSession {
  CookieSchedule schedule;  // fixed once the tasks run
  // Held by a save from listing the browser's cookies to the rename of the
  // file, by a restore from reading the file to its sign-in check, and by a
  // sign-out for its whole run: none of them sees the others half done.
  // Never taken on the main thread, which serves the browser calls made
  // under it.
  std::mutex session_lock;
  // Raised while a restore or sign-out holds the lock, so that the poll
  // skips a cycle instead of waiting for it.
  std::atomic<bool> cookies_busy{false};
  // Counts sign-outs: a save that began before one does not write.
  std::atomic<std::uint64_t> sign_out_generation{0};
  // The file holds what may be a sign-in that cannot be opened now (a locked
  // or silent keyring): nothing is written over it, and the restore is tried
  // again until it opens.
  std::atomic<bool> restore_pending{false};
  std::atomic<bool> unlock_asked{false};
  // When the first cookie of the last listing expires, in seconds since the
  // epoch: the set changes then without a report from the engine.
  std::atomic<std::int64_t> next_expiry{std::numeric_limits<std::int64_t>::max()};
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
