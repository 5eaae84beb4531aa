#pragma once
// Cookies between the engine's libsoup form and the framework's record.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "framework/browser_cookie.h"
#include "framework/gtk/glib_ptr.h"
#include "framework/result.h"
#include "framework/window.h"

namespace fw::gtk {

BrowserCookie cookie_from_soup(SoupCookie* cookie);
// The caller frees the cookie (soup_cookie_free). Fails without a domain.
Result<SoupCookie*> cookie_to_soup(const BrowserCookie& cookie, std::string_view step);

// The engine's cookie store on the main thread. The engine answers from the
// main loop; nothing here runs the loop itself, so no other task runs nested
// inside a caller's. Holds its own reference: the store outlives the window.
class GtkCookieManager final : public CookieManager {
 public:
  explicit GtkCookieManager(GObjectPtr<WebKitCookieManager> manager)
      : manager_(std::move(manager)) {}
  void add_or_update(const BrowserCookie& cookie, StatusReply done) override;

 private:
  GObjectPtr<WebKitCookieManager> manager_;
};

}  // namespace fw::gtk
