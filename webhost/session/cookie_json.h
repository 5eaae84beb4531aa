#pragma once
// The cookie file's JSON text: an exact writer and a strict reader.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "webhost/session/stored_cookie.h"

namespace webhost::session {

// Two-space pretty layout, keys in record order, "[]" for an empty list and
// no line break at the end. Fails on text that is not valid UTF-8; the
// error never quotes the offending bytes.
fw::Result<std::string> serialize_cookies(const std::vector<StoredCookie>& cookies);

// Any layout and key order; unknown keys are ignored. Each of the nine keys
// exactly once with its type, an integer expiry within 64 bits, nothing but
// white space after the array: otherwise the whole text is rejected.
// An empty array gives an empty list.
std::optional<std::vector<StoredCookie>> parse_cookies(std::string_view text);

}  // namespace webhost::session
