#include "webhost/new_window_route.h"

#include "framework/url_opener.h"
#include "webhost/chrome_action.h"
#include "webhost/session/cookie_rules.h"
#include "webhost/sign_in_rules.h"
#include "webhost/url_parts.h"

namespace webhost {

NewWindowRoute route_new_window(std::string_view url) {
  if (parse_chrome_action(url)) return NewWindowRoute::chrome_action;
  const auto host = url_host(url);
  if ((host && session::is_service_cookie_domain(*host)) || is_allowed_sign_in_host(url))
    return NewWindowRoute::main_window;
  if (url.starts_with("about:blank")) return NewWindowRoute::nothing;
  if (fw::is_web_mail_or_phone_url(url)) return NewWindowRoute::default_handler;
  return NewWindowRoute::dropped;
}

}  // namespace webhost
