// Saving the browser's service cookies to the cookie file, and putting the
// file's cookies back into the browser.
#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include "framework/worker_thread.h"
#include "traybase/tray_base_state.h"
#include "webhost/session/cookie_file.h"
#include "webhost/session/cookie_fingerprint.h"
#include "webhost/session/cookie_key.h"
#include "webhost/session/cookie_read_ahead.h"
#include "webhost/session/cookie_rules.h"
#include "webhost/session/cookie_session.h"
#include "webhost/session/cookie_tasks.h"

namespace webhost::session {
namespace {

bool holds_sign_in(const std::vector<StoredCookie>& cookies) {
  return std::any_of(cookies.begin(), cookies.end(),
                     [](const StoredCookie& cookie) { return is_auth_cookie_name(cookie.name); });
}

// Raises the busy flag for as long as the restore holds the session lock.
struct BusyWhileRestoring {
  explicit BusyWhileRestoring(CookieSession& session) : session(session) {
    session.cookies_busy.store(true);
  }
  ~BusyWhileRestoring() { session.cookies_busy.store(false); }
  CookieSession& session;
};

// A locked item is unlocked only by the user: the desktop's prompt is asked
// for once, beside the window, and the retries pick up the sign-in after it.
void ask_keyring_to_unlock_once(CookieSession& session, const std::filesystem::path& path) {
  if (session.unlock_asked.exchange(true)) return;
  fw::start_worker("keyring-unlock", [id = cookie_app_id(path)] {
    if (!unlock_cookie_key(id)) cookie_log("keyring stays locked: the sign-in waits on disk");
  });
}

}  // namespace

fw::Status save_cookies(const fw::AppHandle& app, fw::Window& webview) {
  auto session = cookie_session(app);
  if (session->cookies_busy.load()) return {};
  const std::uint64_t generation = session->sign_out_generation.load();
  std::lock_guard lock(session->session_lock);
  FW_TRY_VALUE(cookies, read_service_cookies(webview));
  session->next_expiry.store(
      next_expiry(cookies, std::chrono::system_clock::now()).value_or(std::numeric_limits<std::int64_t>::max()));
  FW_TRY_VALUE(path, cookie_file_path(app));
  const std::string fingerprint = cookie_fingerprint(cookies);
  // An unchanged set needs no write whatever the file holds: the file is not
  // opened (nor decrypted) for it.
  if (fingerprint_is_recorded(*session, fingerprint)) return {};

  CookieFileContent stored = open_cookie_file(path);
  // A file that cannot be opened now may hold a sign-in: only a new sign-in
  // replaces it. Kept without recording: the next save looks again.
  if (stored.state == CookieFileContent::State::unavailable && !holds_sign_in(cookies)) return {};
  if (stored.state == CookieFileContent::State::opened && holds_sign_in(stored.cookies) &&
      !holds_sign_in(cookies))
    return {};

  // A save that began before a sign-out would write the signed-out session back.
  if (generation != session->sign_out_generation.load()) return {};
  FW_TRY(create_cookie_folder(path));
  FW_TRY(write_stored_cookies(path, cookies));
  // Recorded once the file holds the set: a failed write is tried again at
  // the next save, and a save that finds the fingerprint recorded knows the
  // file is whole.
  record_fingerprint(*session, fingerprint);
  session->restore_pending.store(false);
  return {};
}

fw::Result<bool> restore_cookies(const fw::AppHandle& app, fw::Window& webview, bool* sign_in_confirmed) {
  if (sign_in_confirmed) *sign_in_confirmed = false;
  auto session = cookie_session(app);
  FW_TRY_VALUE(path, cookie_file_path(app));
  std::lock_guard lock(session->session_lock);
  // The first attempt finds the file read ahead; a retry opens it again.
  auto ahead = take_cookies_read_ahead(app);
  CookieFileContent stored = ahead ? std::move(*ahead) : open_cookie_file(path);
  if (stored.state == CookieFileContent::State::unavailable) {
    session->restore_pending.store(true);
    webview.wake_cookie_waiters();  // the poll, asleep until a change, looks at every poll again
    if (stored.keyring_locked) ask_keyring_to_unlock_once(*session, path);
    return fw::Error{stored.why};
  }
  session->restore_pending.store(false);
  if (stored.state != CookieFileContent::State::opened || stored.cookies.empty())
    return false;
  std::vector<StoredCookie> cookies = std::move(stored.cookies);
  prepare_for_restore(cookies, std::chrono::system_clock::now());
  const bool sign_in = holds_sign_in(cookies);

  BusyWhileRestoring busy(*session);
  FW_TRY_VALUE(accepted, apply_cookies_direct(webview, cookies));
  record_fingerprint(*session, cookie_fingerprint(cookies));

  if (sign_in) {
    auto present = has_auth_cookie(webview);
    if (!present) return fw::fail("auth check after restore", present.error());
    if (!present.value()) return fw::Error{"auth cookies missing in webview after restore"};
    if (sign_in_confirmed) *sign_in_confirmed = true;
  }
  cookie_log("applied " + std::to_string(accepted) + " cookies from disk");
  return true;
}

bool sign_in_waits_for_keyring(const fw::AppHandle& app) {
  return cookie_session(app)->restore_pending.load();
}

void persist_now(const fw::AppHandle& app) {
  auto window = app.window(traybase::main_window_label(app));
  if (!window) return;
  if (auto saved = save_cookies(app, *window); !saved) cookie_log("persist: " + saved.error());
}

}  // namespace webhost::session
