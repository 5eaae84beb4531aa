#pragma once
// The per-user key that protects the cookie file at rest.
//
// It lives in the Secret Service under the application identifier. Where no
// Secret Service answers, it lives in a key file that only the user can read,
// in a folder named after the identifier under the user's configuration
// folder (never beside the cookie file), and is bound to this machine.
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace webhost::session {

struct CookieKey {
  std::array<unsigned char, 32> bytes{};

  CookieKey() = default;
  CookieKey(const CookieKey&) = default;
  CookieKey& operator=(const CookieKey&) = default;
  ~CookieKey();
};

// Starts libsodium once; false when it cannot run.
bool crypto_ready();

// Keys that may have protected earlier content, most likely first; never
// creates one.
std::vector<CookieKey> find_cookie_keys(std::string_view app_id);

// The key to protect new content with, created on first use.
fw::Result<CookieKey> obtain_cookie_key(std::string_view app_id);

// Where the fallback key file lives: read from the environment at each call.
fw::Result<std::filesystem::path> cookie_key_file_path(std::string_view app_id);

}  // namespace webhost::session
