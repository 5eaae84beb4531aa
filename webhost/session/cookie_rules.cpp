/*
 * Turns browser cookies into stored records, and repairs stored records before they return to the
 * browser. Both directions share the same domain normalisation, URL building and default expiry,
 * so a record has one shape whichever way it travels. Domain checks ignore ASCII case and leading
 * dots, then compare against the service's base domains. Nothing here keeps state or reads the
 * clock: the caller passes the time in.
 */
#include "webhost/session/cookie_rules.h"

#include <array>
#include <variant>

#include "webhost/service_hosts.h"

namespace webhost::session {
namespace {

constexpr std::array<std::string_view, 2> auth_cookie_names = {"X-APPLE-WEBAUTH-TOKEN",
                                                               "X-APPLE-DS-WEB-SESSION-TOKEN"};

// Every code point with the Unicode White_Space property, UTF-8 encoded.
constexpr std::array<std::string_view, 25> unicode_white_space = {
    "\t",           "\n",           "\v",           "\f",           "\r",
    " ",            "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Repeats whole passes over the table until one removes nothing, since a space removed late in a
// pass may uncover one listed earlier. For a space, a tab and "x", the first pass takes the space,
// the second the tab, and the third ends the loop. Whole UTF-8 sequences are removed, never part
// of one. The result is a view into the caller's text.
std::string_view trim_unicode_white_space(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (std::string_view space : unicode_white_space) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string_view strip_leading_dots(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  return text;
}

// The byte before the suffix must be a dot: "a.example.com" is under "example.com", while
// "badexample.com" is not. The size test comes first so that the index cannot wrap. Bytes are
// compared exactly, so callers lower the case beforehand.
bool equals_or_under(std::string_view domain, std::string_view base) {
  if (domain == base) return true;
  return domain.size() > base.size() && domain.ends_with(base) &&
         domain[domain.size() - base.size() - 1] == '.';
}

std::int64_t unix_seconds(std::chrono::sys_seconds time) {
  return time.time_since_epoch().count();
}

// Rounds towards the past even before the epoch: half a second before it gives -1, where a plain
// cast would give 0.
std::chrono::sys_seconds whole_seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::seconds>(time);
}

// The expiry a cookie gets when it has none of its own, or only a stale one.
std::int64_t fresh_expiry(std::chrono::system_clock::time_point now) {
  // A clock set before 1970 counts as 0, so the expiry is never below the default lifetime.
  std::int64_t seconds = unix_seconds(whole_seconds(now));
  return (seconds < 0 ? 0 : seconds) + default_cookie_lifetime_seconds;
}

std::string cookie_url(std::string_view domain, std::string_view path) {
  std::string url = "https://";
  url.append(strip_leading_dots(domain));
  url.append(path.empty() ? std::string_view("/") : path);
  return url;
}

const char* same_site_text(const std::optional<fw::SameSite>& same_site) {
  if (!same_site) return "lax";
  switch (*same_site) {
    case fw::SameSite::strict:
      return "strict";
    case fw::SameSite::none:
      return "no_restriction";
    case fw::SameSite::lax:
      break;
  }
  return "lax";
}

}  // namespace

bool is_service_cookie_domain(std::string_view domain) {
  std::string bare = ascii_lower(strip_leading_dots(domain));
  if (bare.empty()) return false;
  for (std::string_view base : service_cookie_domains) {
    if (equals_or_under(bare, base)) return true;
  }
  return false;
}

// Adds the dot only when the whole name equals a base domain; a subdomain stays as it is. A second
// call changes nothing, so stored domains can safely pass through again on restore.
std::string normalize_cookie_domain(std::string_view domain) {
  std::string_view trimmed = trim_unicode_white_space(domain);
  std::string lower = ascii_lower(trimmed);
  if (lower.empty() || trimmed.starts_with('.')) return lower;
  for (std::string_view base : service_cookie_domains) {
    if (lower == base) {
      std::string dotted(1, '.');
      dotted.append(lower);
      return dotted;
    }
  }
  return lower;
}

bool is_auth_cookie_name(std::string_view name) {
  for (std::string_view auth_name : auth_cookie_names) {
    if (ascii_iequals(name, auth_name)) return true;
  }
  return false;
}

bool is_china_cookie_domain(std::string_view domain) {
  std::string bare = ascii_lower(strip_leading_dots(domain));
  return equals_or_under(bare, china_service_cookie_domain) ||
         equals_or_under(bare, china_operator_cookie_domain);
}

std::optional<std::int64_t> next_expiry(const std::vector<StoredCookie>& cookies,
                                        std::chrono::system_clock::time_point now) {
  const std::int64_t now_seconds = unix_seconds(whole_seconds(now));
  std::optional<std::int64_t> next;
  // The comparison with now is strict: at 100, expiries of 100, 130 and 120 give 120.
  for (const auto& cookie : cookies)
    if (cookie.expiration_date > now_seconds && (!next || cookie.expiration_date < *next))
      next = cookie.expiration_date;
  return next;
}

std::optional<StoredCookie> to_stored_cookie(const fw::BrowserCookie& cookie,
                                             std::chrono::system_clock::time_point now) {
  if (!cookie.domain) return std::nullopt;
  std::string_view domain = *cookie.domain;
  if (domain.starts_with('.')) domain.remove_prefix(1);
  if (!is_service_cookie_domain(domain)) return std::nullopt;

  StoredCookie stored;
  stored.domain = normalize_cookie_domain(domain);
  stored.path = cookie.path.value_or("/");
  // Null both for a missing expiry and for one that holds something other than a time; either way
  // the cookie gets the default lifetime. A time already past is stored unchanged here.
  const auto* expiry_time =
      cookie.expires ? std::get_if<std::chrono::sys_seconds>(&*cookie.expires) : nullptr;
  stored.expiration_date = expiry_time ? unix_seconds(*expiry_time) : fresh_expiry(now);
  stored.url = cookie_url(stored.domain, stored.path);
  stored.name = cookie.name;
  stored.value = cookie.value;
  stored.same_site = same_site_text(cookie.same_site);
  stored.secure = cookie.secure.value_or(true);
  stored.http_only = cookie.http_only.value_or(false);
  return stored;
}

void prepare_for_restore(std::vector<StoredCookie>& cookies,
                         std::chrono::system_clock::time_point now) {
  std::int64_t now_seconds = unix_seconds(whole_seconds(now));
  // Zero and negative expiries count as stale whatever the clock says. At 1,000, an expiry of
  // 1,000 is stale too and becomes 15,553,000.
  std::int64_t expired_up_to = now_seconds < 0 ? 0 : now_seconds;
  for (StoredCookie& cookie : cookies) {
    cookie.domain = normalize_cookie_domain(cookie.domain);
    if (cookie.path.empty()) cookie.path.push_back('/');
    // Domain and path are settled first because the URL is built from them. A URL already present
    // is kept, even if the domain above changed.
    if (cookie.url.empty()) cookie.url = cookie_url(cookie.domain, cookie.path);
    if (cookie.expiration_date <= expired_up_to) cookie.expiration_date = fresh_expiry(now);
  }
}

}  // namespace webhost::session
