#include "webhost/page_handlers.h"

#include <cstdlib>
#include <thread>

#include "framework/file_manager.h"
#include "framework/notification.h"
#include "framework/url_opener.h"
#include "traybase/window_state.h"
#include "webhost/download_naming.h"
#include "webhost/download_notices.h"
#include "webhost/new_window_route.h"
#include "webhost/page_scripts.h"
#include "webhost/session/cookie_rules.h"
#include "webhost/session/main_window_address.h"
#include "webhost/session/cookie_tasks.h"
#include "webhost/sign_in_rules.h"
#include "webhost/url_parts.h"

namespace webhost {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty differ: only an unset variable gives nothing. The value is copied because a
  // later change to the environment may invalidate the pointer.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The region follows the pages the window shows: a service page over https.
// An address the window refuses or hands elsewhere (another scheme, plain
// http) leaves it where the user was.
void follow_region(const fw::AppHandle& app, HomeUrl& home, const std::string& url) {
  if (!session::is_main_window_address(url)) return;
  if (auto host = url_host(url)) sync_home_host(app, home, *host);
}

// The window has no address bar to warn of a page sent in the clear: the
// service and its sign-in come back over https, any other page goes to the
// user's browser (on the user's own click only, as for new windows).
void keep_plain_http_out(const fw::AppHandle& app, const fw::NavigationRequest& request,
                         const std::string& secure) {
  const auto host = url_host(secure);
  if (host && session::is_service_cookie_domain(*host)) {
    session::navigate_auth_window(app, secure);
    return;
  }
  (void)fw::open_page_url(app, request);
}

}  // namespace

void load_home_url(const fw::AppHandle& app, const std::string& url) {
  auto window = traybase::find_main_window(app);
  // The window is looked up when the load runs, and it may be gone by then.
  if (!window) return;
  (void)window->navigate(url);
}

void apply_window_action(const fw::AppHandle& app, ChromeAction action) {
  auto window = traybase::find_main_window(app);
  if (!window) return;
  switch (action) {
    case ChromeAction::minimize:
      (void)window->minimize();
      return;
    case ChromeAction::maximize:
      // A state that cannot be read counts as not maximized, so the press still maximizes.
      if (auto maximized = window->is_maximized(); maximized && maximized.value()) {
        (void)window->unmaximize();
      } else {
        (void)window->maximize();
      }
      return;
    // Refresh and close are dealt with in perform_chrome_action and do not get here from it.
    default:
      return;
  }
}

void perform_chrome_action(const fw::AppHandle& app, ChromeAction action, std::string home_url) {
  switch (action) {
    case ChromeAction::refresh:
      // The thread is detached and outlives this call, so it owns copies of the handle and the
      // address.
      std::thread([app, url = std::move(home_url)] { load_home_url(app, url); }).detach();
      return;
    case ChromeAction::close:
      traybase::close_main_window(app);
      return;
    case ChromeAction::minimize:
    case ChromeAction::maximize:
      (void)app.post([app, action] { apply_window_action(app, action); });
      return;
  }
}

fw::PageLoadHandler page_load_handler(const fw::AppHandle& app, SharedHomeUrl home) {
  return [app, home](fw::AppHandle&, fw::Window& window, const fw::PageLoadEvent& event) {
    // Runs before the phase is checked, so the scripts are evaluated at the start of a load as
    // well as at its end.
    evaluate_page_scripts(window);
    if (event.phase != fw::PageLoadEvent::Phase::finished) return;
    auto host = url_host(event.url);
    // Pages off the service's cookie domains neither move the home address nor start a cookie
    // capture.
    if (!host || !session::is_service_cookie_domain(*host)) return;
    sync_home_host(app, *home, *host);
    session::capture_on_auth_task(app, window);
  };
}

fw::NavigationHandler navigation_handler(const fw::AppHandle& app, SharedHomeUrl home) {
  return [app, home](const fw::NavigationRequest& request) {
    // A frame's navigation inside the page is the page's own business.
    if (!request.main_frame) return fw::NavigationDecision::allow;
    if (auto secure = https_form_of_plain_http(request.url)) {
      keep_plain_http_out(app, request, *secure);
      return fw::NavigationDecision::cancel;
    }
    follow_region(app, *home, request.url);
    // Read after the sync: a move to the other region returns to its home.
    std::string home_url = read_home_url(*home);
    if (is_return_to_service_root(request.url, home_url))
      session::return_home_after_auth(app, std::move(home_url));
    return fw::NavigationDecision::allow;
  };
}

fw::NewWindowHandler new_window_handler(const fw::AppHandle& app, SharedHomeUrl home) {
  return [app, home](const fw::NavigationRequest& request) {
    const std::string& url = request.url;
    const NewWindowRoute route = route_new_window(url);
    // The title bar presses through its own channel only: a page asking
    // for its address in a new window presses nothing.
    if (route == NewWindowRoute::chrome_action) return fw::NewWindowResponse::deny;
    switch (route) {
      case NewWindowRoute::main_window:
        follow_region(app, *home, url);
        // The sign-in, or the service itself, stays in the main window.
        session::navigate_auth_window(app, url);
        break;
      case NewWindowRoute::default_handler:
        // Only the user's own click, and not in a flood.
        (void)fw::open_page_url(app, request);
        break;
      default:
        break;
    }
    return fw::NewWindowResponse::deny;
  };
}

fw::ScriptMessageHandler window_chrome_handler(const fw::AppHandle& app, SharedHomeUrl home) {
  return [app, home](const fw::ScriptMessage& message) {
    // The channel exists in the title bar's own world of the top frame only:
    // the page's scripts cannot post on it, whatever page the window shows,
    // and the bar must work on every one of them.
    if (auto action = chrome_action_named(message.text))
      perform_chrome_action(app, *action, read_home_url(*home));
  };
}

fw::BandButtonHandler title_bar_button_handler(const fw::AppHandle& app, SharedHomeUrl home) {
  return [app, home](int index) {
    // From the bar's trailing end, as the bar lays its buttons out.
    constexpr ChromeAction from_the_end[] = {ChromeAction::close, ChromeAction::maximize, ChromeAction::minimize,
                                             ChromeAction::refresh};
    if (index < 0 || index >= static_cast<int>(std::size(from_the_end))) return;
    perform_chrome_action(app, from_the_end[index], read_home_url(*home));
  };
}

fw::NavigationGate chrome_address_gate() {
  // The same test route_new_window makes first, so both agree on which addresses are the title
  // bar's.
  return [](const fw::NavigationRequest& request) { return parse_chrome_action(request.url).has_value(); };
}

fw::DownloadHandler download_handler(const fw::AppHandle& app, std::string title) {
  return [app, title](fw::Window&, fw::DownloadEvent& event) {
    if (event.kind == fw::DownloadEvent::Kind::finished) {
      show_download_outcome(app, title, event);
      return true;
    }
    if (event.kind == fw::DownloadEvent::Kind::progress) {
      show_download_progress(app, event);
      return true;
    }
    const auto folder = downloads_folder(app.download_dir(), environment);
    auto reserved = reserve_download_path(folder, event.destination, event.url);
    if (!reserved) {
      // Refused before the engine touches anything; the failure names the file.
      event.destination = folder / download_file_name(event.destination, event.url);
      event.destination_reserved = false;
      return false;
    }
    event.destination = std::move(reserved).value();
    event.destination_reserved = true;
    return true;
  };
}

}  // namespace webhost
