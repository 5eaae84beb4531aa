#pragma once
// One cookie as the cookie file keeps it.
#include <cstdint>
#include <string>

namespace webhost::session {

// Field order is the key order of the file.
struct StoredCookie {
  std::string url;
  std::string name;
  std::string value;
  std::string domain;  // a leading dot marks a domain cookie
  std::string path;
  bool secure = true;
  bool http_only = false;
  std::int64_t expiration_date = 0;  // seconds since the Unix epoch
  std::string same_site;             // "strict", "lax" or "no_restriction"

  bool operator==(const StoredCookie&) const = default;
};

}  // namespace webhost::session
