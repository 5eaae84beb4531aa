/*
 * Filters a page's link clicks and passes the chosen addresses to the desktop. The plugin's hook
 * picks the clicks; open_page_url then demands a user gesture and a free slot in the application's
 * shared rate gate. Direct calls to open_url skip both checks.
 */
#include "framework/url_opener.h"

#include <glib.h>

namespace fw {

void open_url(const AppHandle& app, std::string url, StatusReply done) {
  app.open_uri(std::move(url), std::move(done));
}

// A sliding window of one second, kept under the gate's lock. After opens at 0.0, 0.2 and 0.4 s a
// request at 0.9 s is refused; at 1.0 s the first entry expires and one fits again. Refusals are
// not recorded, so they do not prolong the wait.
bool admit_page_open(PageOpenGate& gate, std::chrono::steady_clock::time_point now) {
  std::lock_guard guard(gate.lock);
  while (!gate.recent.empty() && now - gate.recent.front() >= std::chrono::seconds(1))
    gate.recent.pop_front();
  if (gate.recent.size() >= static_cast<std::size_t>(page_opens_per_second)) return false;
  gate.recent.push_back(now);
  return true;
}

bool open_page_url(const AppHandle& app, const NavigationRequest& request) {
  if (!request.user_gesture) return false;
  if (!admit_page_open(*app.state_or_make<PageOpenGate>(), std::chrono::steady_clock::now()))
    return false;
  open_url(app, request.url);
  return true;
}

bool is_web_mail_or_phone_url(std::string_view url) {
  // The copy supplies the terminating null that a string_view does not promise.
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
      // False offers the click to the next plugin.
      if (!is_link_for_the_system(request)) return false;
      // Taken from the page either way; the outcome is the desktop's to show.
      (void)open_page_url(app, request);
      return true;
    };
  }
  return plugin;
}

}  // namespace fw
