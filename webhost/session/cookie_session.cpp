/*
 * Hands the cookie tasks their shared session object and guards its fingerprint, which each
 * function here reads or replaces under the same lock.
 */
#include "webhost/session/cookie_session.h"

#include <cstdio>

namespace webhost::session {

std::shared_ptr<CookieSession> cookie_session(const fw::AppHandle& app) {
  return app.state_or_make<CookieSession>();
}

// Comparing and storing under one hold of the lock means that of two threads bringing the same new
// fingerprint, just one gets true. A separate check followed by record_fingerprint would leave a
// gap in which both could.
bool record_if_changed(CookieSession& session, const std::string& fingerprint) {
  std::lock_guard guard(session.fingerprint_lock);
  if (session.last_cookie_fingerprint == fingerprint) return false;
  session.last_cookie_fingerprint = fingerprint;
  return true;
}

void record_fingerprint(CookieSession& session, std::string fingerprint) {
  std::lock_guard guard(session.fingerprint_lock);
  session.last_cookie_fingerprint = std::move(fingerprint);
}

bool fingerprint_is_recorded(CookieSession& session, const std::string& fingerprint) {
  std::lock_guard guard(session.fingerprint_lock);
  return session.last_cookie_fingerprint == fingerprint;
}

void cookie_log(const std::string& line) {
  // One write per line, so lines of concurrent tasks do not interleave.
  std::string text = "[cookies] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace webhost::session
