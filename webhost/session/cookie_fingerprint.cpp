#include "webhost/session/cookie_fingerprint.h"

#include <algorithm>

namespace webhost::session {

std::string cookie_fingerprint(const std::vector<StoredCookie>& cookies) {
  std::vector<std::string> entries;
  entries.reserve(cookies.size());
  // Each field with its length before it: no two sets read alike, whatever
  // bytes their names, domains and values hold.
  auto append_field = [](std::string& entry, const std::string& field) {
    entry.append(std::to_string(field.size())).append(1, ':').append(field);
  };
  for (const StoredCookie& cookie : cookies) {
    std::string entry;
    append_field(entry, cookie.name);
    append_field(entry, cookie.domain);
    append_field(entry, cookie.value);
    entries.push_back(std::move(entry));
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), so this is byte order.
  std::sort(entries.begin(), entries.end());

  std::string fingerprint;
  for (const std::string& entry : entries) fingerprint.append(entry);
  return fingerprint;
}

}  // namespace webhost::session
