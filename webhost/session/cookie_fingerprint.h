#pragma once
// A text that changes exactly when the names, domains or values of a cookie
// set change; expiry, path, flags and URL take no part.
#include <string>
#include <vector>

#include "webhost/session/stored_cookie.h"

namespace webhost::session {

std::string cookie_fingerprint(const std::vector<StoredCookie>& cookies);

}  // namespace webhost::session
