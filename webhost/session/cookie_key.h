#pragma once
// The per-user key that protects the cookie file at rest.
//
// It lives in the Secret Service under the application identifier. Where no
// Secret Service answers, it lives in a key file that only the user can read,
// in a folder named after the identifier under the user's configuration
// folder (never beside the cookie file), and is bound to this machine.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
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

// Keys that may have protected earlier content, most likely first, and why
// a key may exist that cannot be had now; never creates one.
struct CookieKeys {
  std::vector<CookieKey> keys;
  // Set while the keyring's item is locked or no Secret Service answers on
  // the session bus: content none of `keys` opens may open later.
  std::optional<std::string> keyring_unavailable;
  bool keyring_locked = false;  // the item is there, locked
};
CookieKeys look_up_cookie_keys(std::string_view app_id);
std::vector<CookieKey> find_cookie_keys(std::string_view app_id);

// Asks the keyring to unlock the key's item, which shows the desktop's
// prompt; blocks until it is answered. True when the item is unlocked.
bool unlock_cookie_key(std::string_view app_id);

// The key to protect new content with, created on first use; never while
// the keyring holds a locked item for it ("cookie key: keyring: …").
fw::Result<CookieKey> obtain_cookie_key(std::string_view app_id);

// Where the fallback key file lives: read from the environment at each call.
fw::Result<std::filesystem::path> cookie_key_file_path(std::string_view app_id);

}  // namespace webhost::session
