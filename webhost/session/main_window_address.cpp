/*
 * Judges an address by its parsed parts: it must parse, use https and carry a host that
 * is_service_cookie_domain accepts.
 */
#include "webhost/session/main_window_address.h"

#include <glib.h>

#include <string>

#include "webhost/session/cookie_rules.h"

namespace webhost::session {

bool is_main_window_address(std::string_view url) {
  // c_str() text ends at the first NUL, so the parser would judge less than the caller passed.
  if (url.find('\0') != std::string_view::npos) return false;
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(),
                          static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);  // lower-cased by the parser
  const char* host = g_uri_get_host(uri);
  const bool allowed = g_strcmp0(scheme, "https") == 0 && host != nullptr && *host != '\0' &&
                       is_service_cookie_domain(host);
  g_uri_unref(uri);
  return allowed;
}

}  // namespace webhost::session
