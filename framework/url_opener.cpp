#include "framework/url_opener.h"

#include <glib.h>

namespace fw {

void open_url(const AppHandle& app, std::string url, StatusReply done) {
  app.open_uri(std::move(url), std::move(done));
}

bool is_web_mail_or_phone_url(std::string_view url) {
  const std::string text(url);
  const char* scheme = g_uri_peek_scheme(text.c_str());  // lower-cased, or null
  if (scheme == nullptr) return false;
  const std::string_view name(scheme);
  return name == "http" || name == "https" || name == "mailto" || name == "tel";
}

bool is_link_for_the_system(const NavigationRequest& request) {
  if (!request.link || request.mouse_button != 1) return false;
  if (request.modifiers.alt || request.modifiers.meta) return false;
  const bool elsewhere =
      request.target == "_blank" || request.modifiers.control || request.modifiers.shift;
  return elsewhere && is_web_mail_or_phone_url(request.url);
}

Plugin url_opener_plugin(UrlOpenerOptions options) {
  Plugin plugin;
  plugin.name = "url-opener";
  if (options.handle_links) {
    plugin.on_link_click = [](AppHandle& app, const NavigationRequest& request) {
      if (!is_link_for_the_system(request)) return false;
      open_url(app, request.url);  // the outcome is the desktop's to show
      return true;
    };
  }
  return plugin;
}

}  // namespace fw
