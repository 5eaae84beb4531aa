/*
 * Joins each cookie's name, domain and value into one entry, sorts the entries and concatenates
 * them, so the same cookies in another order give the same text.
 */
#include "webhost/session/cookie_fingerprint.h"

#include <algorithm>

namespace webhost::session {

std::string cookie_fingerprint(const std::vector<StoredCookie>& cookies) {
  std::vector<std::string> entries;
  entries.reserve(cookies.size());
  for (const StoredCookie& cookie : cookies) {
    std::string entry;
    entry.reserve(cookie.name.size() + cookie.domain.size() + cookie.value.size() + 2);
    entry.append(cookie.name).append(1, '\n').append(cookie.domain).append(1, '\n').append(cookie.value);
    entries.push_back(std::move(entry));
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), so this is byte order.
  std::sort(entries.begin(), entries.end());

  std::string fingerprint;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The NUL stands only between entries: no cookies give an empty text, one cookie its bare
    // entry.
    if (i > 0) fingerprint.push_back('\0');
    fingerprint.append(entries[i]);
  }
  return fingerprint;
}

}  // namespace webhost::session
