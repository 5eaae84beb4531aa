#pragma once
// The cookie file read ahead at start-up: its key looked up in the keyring and
// its content decrypted on a worker of its own while the window comes up, so
// neither the window nor the first restore attempt waits for a round trip
// that could have run beside them.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "webhost/session/cookie_file.h"

namespace webhost::session {

// Starts reading the application's cookie file; once per application, later
// calls do nothing.
void start_reading_cookies_ahead(const fw::AppHandle& app);

// The region host of the stored sign-in, as `persisted_region_host` answers
// it, from the read started ahead. Waits for the read until `deadline`;
// nothing when the read did not answer by then, or none was started.
std::optional<std::string> region_host_read_ahead(const fw::AppHandle& app,
                                                  std::chrono::steady_clock::time_point deadline);

// The read's content, as `open_cookie_file` gives it, waiting for it; only
// the first call gets it. Nothing when none was started or it was taken
// already: the caller then opens the file itself.
std::optional<CookieFileContent> take_cookies_read_ahead(const fw::AppHandle& app);

// Drops the read without waiting for it: the file has changed since (a
// sign-out emptied it), and neither the restore nor the region may go by
// what it held before.
void discard_cookies_read_ahead(const fw::AppHandle& app);

}  // namespace webhost::session
