#pragma once
// The cookie work that runs beside the event loop: the browser's service
// cookies read, saved to the cookie file, put back at start-up, and wiped at
// sign-out. Every operation here blocks; none may run on the main thread.
// The tasks each start a detached worker thread and return at once.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "webhost/session/stored_cookie.h"

namespace webhost::session {

// The webview's cookies on service domains; "cookies(): {error}".
fw::Result<std::vector<StoredCookie>> read_service_cookies(fw::Window& webview);
fw::Result<bool> has_auth_cookie(fw::Window& webview);

// Writes the browser's service cookies when they changed since the last
// write or restore; skipped while a restore or sign-out runs, and not
// written when a sign-out came between its start and the write. A file that
// holds a sign-in, or that cannot be opened now, is never replaced by a set
// without one.
fw::Status save_cookies(const fw::AppHandle& app, fw::Window& webview);
// True when the file's cookies were put back, false when it holds none.
// `sign_in_confirmed`, when given, tells whether the browser was asked, and
// answered, that it now holds the sign-in among them. A file that cannot be
// opened now (a locked or silent keyring) is an error that leaves
// `sign_in_waits_for_keyring` true; a locked keyring is asked once to unlock.
fw::Result<bool> restore_cookies(const fw::AppHandle& app, fw::Window& webview,
                                 bool* sign_in_confirmed = nullptr);
// The stored sign-in could not be opened yet; the poll tries it again.
bool sign_in_waits_for_keyring(const fw::AppHandle& app);
// Gives the cookies to the browser on the main thread and waits at most
// 20 s for the answer: the number the browser accepted.
fw::Result<std::size_t> apply_cookies_direct(fw::Window& webview,
                                             const std::vector<StoredCookie>& cookies);

// Saves the browser's sign-in cookies before the application ends.
void persist_now(const fw::AppHandle& app);

// Puts the stored cookies back (retrying on a schedule), then loads the home
// URL and starts the poll.
void restore_task(const fw::AppHandle& app, fw::Window webview, std::string home_url);
// The same with the home URL decided on the task's thread before the first
// attempt (the decision may wait for the keyring); its server's connection is
// warmed while the cookies go back.
void restore_task(const fw::AppHandle& app, fw::Window webview, std::function<std::string()> decide_home_url);
// Saves every few seconds until the application quits.
void poll_task(const fw::AppHandle& app, fw::Window webview);
// Saves right after a service page loaded, once the browser holds a sign-in.
void capture_on_auth_task(const fw::AppHandle& app, fw::Window webview);

// Deletes the service cookies, clears the browsing data and empties the file.
fw::Status clear_session(const fw::AppHandle& app, fw::Window& webview);
// Wipes the session, forgets the region, loads the home URL and shows the window.
void sign_out_task(const fw::AppHandle& app, std::string home_url,
                   std::function<void()> forget_region);
// Opens a sign-in or service page in the main window instead of a new one.
void navigate_auth_window(const fw::AppHandle& app, std::string url);
// A moment after the service sent the page to its root: back home, when signed in.
void return_home_after_auth(const fw::AppHandle& app, std::string home_url);

}  // namespace webhost::session
