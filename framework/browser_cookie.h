#pragma once
// A cookie as the browser engine reports it.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace fw {

enum class SameSite { strict, lax, none };

// The engine's marker for a cookie that ends with the browsing session.
struct SessionExpiry {
  bool operator==(const SessionExpiry&) const = default;
};

// Whole seconds: a nanosecond clock ends in 2262, and sites set cookies to
// expire at the end of the year 9999.
using CookieExpiry = std::variant<SessionExpiry, std::chrono::sys_seconds>;

struct BrowserCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<bool> secure;
  std::optional<bool> http_only;
  std::optional<SameSite> same_site;
  std::optional<CookieExpiry> expires;  // absent: no expiry information at all
};

}  // namespace fw
