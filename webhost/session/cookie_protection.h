#pragma once
// Protection at rest for the cookie file: authenticated encryption under
// the per-user cookie key. Protected content starts with a marker (magic and
// version), which tells it apart from plain JSON text.
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"
#include "webhost/session/cookie_key.h"

namespace webhost::session {

bool is_protected_content(std::string_view content);

std::string seal_with_key(std::string_view plain, const CookieKey& key);
// Nothing when the content is not protected, was sealed under another key or
// was altered.
std::optional<std::string> open_with_key(std::string_view content, const CookieKey& key);

// Seals under the user's key for `app_id`, creating the key on first use.
fw::Result<std::string> protect_cookie_text(std::string_view plain, std::string_view app_id);
// Plain text passes through; protected content is opened with the user's
// key. Never creates a key.
std::optional<std::string> unprotect_cookie_content(std::string_view content,
                                                    std::string_view app_id);

// The same, and when the content does not open, whether it may open later:
// it is whole protected content and the keyring, which may hold its key, is
// locked or does not answer.
struct OpenedContent {
  std::optional<std::string> text;
  std::optional<std::string> unavailable;  // why it cannot be opened now
  bool keyring_locked = false;
};
OpenedContent open_cookie_content(std::string_view content, std::string_view app_id);

}  // namespace webhost::session
