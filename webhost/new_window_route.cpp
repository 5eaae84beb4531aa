/*
 * Sorts a new window's address by the first test that matches, so their order matters: the title
 * bar's addresses are picked out first, and what no test claims is dropped.
 */
#include "webhost/new_window_route.h"

#include "framework/url_opener.h"
#include "webhost/chrome_action.h"
#include "webhost/session/main_window_address.h"

namespace webhost {

NewWindowRoute route_new_window(std::string_view url) {
  if (parse_chrome_action(url)) return NewWindowRoute::chrome_action;
  if (session::is_main_window_address(url)) return NewWindowRoute::main_window;
  if (url.starts_with("about:blank")) return NewWindowRoute::nothing;
  if (fw::is_web_mail_or_phone_url(url)) return NewWindowRoute::default_handler;
  return NewWindowRoute::dropped;
}

}  // namespace webhost
