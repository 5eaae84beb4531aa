#pragma once
// Cookies between the engine's libsoup form and the framework's record.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "framework/browser_cookie.h"
#include "framework/result.h"
#include "framework/window.h"

namespace fw::gtk {

BrowserCookie cookie_from_soup(SoupCookie* cookie);
// The caller frees the cookie (soup_cookie_free). Fails without a domain.
Result<SoupCookie*> cookie_to_soup(const BrowserCookie& cookie, std::string_view step);

// The engine's cookie store on the main thread. add_or_update waits for the
// engine's answer by running the main loop for at most a few seconds, so the
// caller learns whether the cookie was taken before it goes on (a navigation
// after it must carry the cookie).
class GtkCookieManager final : public CookieManager {
 public:
  explicit GtkCookieManager(WebKitCookieManager* manager) : manager_(manager) {}
  Status add_or_update(const BrowserCookie& cookie) override;

 private:
  WebKitCookieManager* manager_;
};

}  // namespace fw::gtk
