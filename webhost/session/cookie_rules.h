#pragma once
// Which cookies belong to the service, and how they are shaped for the file
// and for the browser.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/browser_cookie.h"
#include "webhost/session/stored_cookie.h"

namespace webhost::session {

// Stored cookies without an expiry live this long: 180 days.
inline constexpr std::int64_t default_cookie_lifetime_seconds = 15'552'000;

bool is_service_cookie_domain(std::string_view domain);
std::string normalize_cookie_domain(std::string_view domain);
bool is_auth_cookie_name(std::string_view name);

// True for a cookie domain on the mainland-China pair of service domains.
bool is_china_cookie_domain(std::string_view domain);

std::optional<StoredCookie> to_stored_cookie(const fw::BrowserCookie& cookie,
                                             std::chrono::system_clock::time_point now);

// The earliest expiry after `now` among `cookies`, in seconds since the
// epoch; none when no cookie expires later.
std::optional<std::int64_t> next_expiry(const std::vector<StoredCookie>& cookies,
                                        std::chrono::system_clock::time_point now);

// Normalises each cookie in place and revives expired ones.
void prepare_for_restore(std::vector<StoredCookie>& cookies,
                         std::chrono::system_clock::time_point now);

}  // namespace webhost::session
