#pragma once
// The URL-opener service: addresses handed to the desktop's default handler
// for their scheme (the user's browser, mail or phone program), and, when the
// service is added with link handling on, link clicks meant for a browser
// taken away from the page.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace fw {

// Hands `url` to the default handler of its scheme, without waiting for it:
// the outcome reaches `done`, when given, on the main thread. Any thread.
void open_url(const AppHandle& app, std::string url, StatusReply done = {});

// An address of the web (http, https), of e-mail (mailto) or of a telephone
// (tel): what a browser, mail or phone program is for. Schemes compare
// without regard to case.
bool is_web_mail_or_phone_url(std::string_view url);

// A click the link handling takes from the page: the primary button without
// Alt or Meta, on a link that asks for a new window ("_blank") or clicked
// with Ctrl or Shift held, to a web, e-mail or telephone address.
bool is_link_for_the_system(const NavigationRequest& request);

// A page may hand addresses to the desktop only this often: a script in a
// loop must not flood the user with browser tabs or mail windows.
inline constexpr int page_opens_per_second = 3;

// The recent hand-overs a page asked for; shared state of the application.
struct PageOpenGate {
  std::mutex lock;
  std::deque<std::chrono::steady_clock::time_point> recent;
};

// True, and counted, when fewer than page_opens_per_second hand-overs were
// let through in the second before `now`.
bool admit_page_open(PageOpenGate& gate, std::chrono::steady_clock::time_point now);

// Hands a page's request to the desktop (open_url) only when the user's own
// click or key press caused it and the rate allows; true when handed over.
bool open_page_url(const AppHandle& app, const NavigationRequest& request);

struct UrlOpenerOptions {
  // Clicks that pass is_link_for_the_system are not followed in the page but
  // opened with open_url. A request for a new window stays with the window's
  // own new-window handler when it has one.
  bool handle_links = false;
};

Plugin url_opener_plugin(UrlOpenerOptions options = {});

}  // namespace fw
