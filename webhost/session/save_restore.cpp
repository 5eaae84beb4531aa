// Saving the browser's service cookies to the cookie file, and putting the
// file's cookies back into the browser.
#include <algorithm>
#include <chrono>

#include "traybase/tray_base_state.h"
#include "webhost/session/cookie_file.h"
#include "webhost/session/cookie_fingerprint.h"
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

// Clears the busy flag however the restore ends.
struct BusyWhileRestoring {
  explicit BusyWhileRestoring(CookieSession& session) : session(session) {
    session.cookies_busy.store(true);
  }
  ~BusyWhileRestoring() { session.cookies_busy.store(false); }
  CookieSession& session;
};

}  // namespace

fw::Status save_cookies(const fw::AppHandle& app, fw::Window& webview) {
  auto session = cookie_session(app);
  if (session->cookies_busy.load()) return {};
  FW_TRY_VALUE(cookies, read_service_cookies(webview));
  FW_TRY_VALUE(path, cookie_file_path(app));
  const std::string fingerprint = cookie_fingerprint(cookies);
  // An unchanged set needs no write whatever the file holds: the file is not
  // opened (nor decrypted) for it.
  if (fingerprint_is_recorded(*session, fingerprint)) return {};

  // Kept without recording: the next save reads the file again.
  auto stored = load_stored_cookies(path);
  if (stored && holds_sign_in(*stored) && !holds_sign_in(cookies)) return {};

  // Recorded before the write: a failed write waits for the next change.
  if (!record_if_changed(*session, fingerprint)) return {};
  FW_TRY(create_cookie_folder(path));
  return write_stored_cookies(path, cookies);
}

fw::Result<bool> restore_cookies(const fw::AppHandle& app, fw::Window& webview, bool* sign_in_confirmed) {
  if (sign_in_confirmed) *sign_in_confirmed = false;
  auto session = cookie_session(app);
  FW_TRY_VALUE(path, cookie_file_path(app));
  // The first attempt finds the file read ahead; a retry reads it again.
  auto ahead = take_cookies_read_ahead(app);
  auto stored = ahead ? std::move(*ahead) : load_stored_cookies(path);
  if (!stored) return false;
  std::vector<StoredCookie> cookies = std::move(*stored);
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

void persist_now(const fw::AppHandle& app) {
  auto window = app.window(traybase::main_window_label(app));
  if (!window) return;
  if (auto saved = save_cookies(app, *window); !saved) cookie_log("persist: " + saved.error());
}

}  // namespace webhost::session
