// The browser's side of the cookie tasks: listing its service cookies, and
// giving it the stored ones on the main thread.
#include <chrono>
#include <future>
#include <memory>
#include <string_view>
#include <utility>

#include "framework/apply_cookies.h"
#include "webhost/session/cookie_rules.h"
#include "webhost/session/cookie_session.h"
#include "webhost/session/cookie_tasks.h"

namespace webhost::session {
namespace {

constexpr auto apply_wait = std::chrono::seconds(20);

using Applied = fw::Result<std::size_t>;

// What the engine could not take as a cookie at all: no control character
// anywhere, no ";" (it would end the cookie), no "=" in the name.
bool carriable(std::string_view text, bool is_name) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == ';') return false;
    if (is_name && c == '=') return false;
  }
  return true;
}

fw::SameSite same_site_kind(const std::string& text) {
  if (text == "none" || text == "no_restriction") return fw::SameSite::none;
  if (text == "strict") return fw::SameSite::strict;
  return fw::SameSite::lax;
}

fw::BrowserCookie to_browser_cookie(const StoredCookie& cookie) {
  fw::BrowserCookie browser;
  browser.name = cookie.name;
  browser.value = cookie.value;
  browser.domain = cookie.domain;
  browser.path = cookie.path.empty() ? std::string("/") : cookie.path;
  browser.secure = cookie.secure;
  browser.http_only = cookie.http_only;
  browser.same_site = same_site_kind(cookie.same_site);
  browser.expires = std::chrono::sys_seconds(std::chrono::seconds(cookie.expiration_date));
  return browser;
}

// The cookies the engine is given, and the messages of those it cannot be.
struct Prepared {
  std::vector<fw::BrowserCookie> cookies;
  std::vector<std::string> failures;
};

Prepared prepare(const std::vector<StoredCookie>& stored) {
  Prepared prepared;
  for (const auto& cookie : stored) {
    if (cookie.name.empty() || cookie.domain.empty()) continue;  // skipped, not a failure
    if (!carriable(cookie.name, true) || !carriable(cookie.value, false) ||
        !carriable(cookie.domain, false) || !carriable(cookie.path, false)) {
      prepared.failures.push_back("CreateCookie " + cookie.name +
                                  ": a character a cookie cannot carry");
      continue;
    }
    prepared.cookies.push_back(to_browser_cookie(cookie));
  }
  return prepared;
}

// The framework's text for an unreachable store, named after the step that failed:
// the web view itself, or its cookie manager.
std::string unreachable(const std::string& error) {
  constexpr std::string_view manager_step = "CookieManager: ";
  constexpr std::string_view view_step = "with_cookie_manager: ";
  if (error.starts_with(manager_step)) return error;
  if (error.starts_with(view_step)) return "CoreWebView2: " + error.substr(view_step.size());
  return std::string(manager_step) + error;
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (const auto& text : texts) {
    if (!joined.empty()) joined.append(separator);
    joined.append(text);
  }
  return joined;
}

Applied outcome(const fw::ApplyReport& report, std::vector<std::string> failures) {
  // The engine's text is "{name}: {error}".
  for (const auto& refused : report.failures) failures.push_back("AddOrUpdateCookie " + refused);
  if (report.accepted > 0) {
    if (!failures.empty())
      cookie_log("webview2 applied " + std::to_string(report.accepted) + ", " +
                 std::to_string(failures.size()) + " failed (e.g. " + failures.front() + ")");
    return report.accepted;
  }
  if (!failures.empty()) return fw::Error{join(failures, "; ")};
  return fw::Error{"no cookies to apply"};
}

}  // namespace

fw::Result<std::vector<StoredCookie>> read_service_cookies(fw::Window& webview) {
  auto listed = webview.cookies();
  if (!listed) return fw::fail("cookies()", listed.error());
  const auto now = std::chrono::system_clock::now();
  std::vector<StoredCookie> service;
  for (const auto& cookie : listed.value())
    if (auto stored = to_stored_cookie(cookie, now)) service.push_back(std::move(*stored));
  return service;
}

fw::Result<bool> has_auth_cookie(fw::Window& webview) {
  FW_TRY_VALUE(cookies, read_service_cookies(webview));
  for (const auto& cookie : cookies)
    if (is_auth_cookie_name(cookie.name)) return true;
  return false;
}

fw::Result<std::size_t> apply_cookies_direct(fw::Window& webview,
                                             const std::vector<StoredCookie>& cookies) {
  Prepared prepared = prepare(cookies);
  // Only the closure holds the promise: a closure dropped without replying
  // ends the wait at once instead of after the whole time-out.
  auto reply = std::make_shared<std::promise<Applied>>();
  auto answer = reply->get_future();
  auto posted = webview.with_cookie_manager(
      [reply = std::move(reply), prepared = std::move(prepared)](
          fw::Result<std::shared_ptr<fw::CookieManager>> manager) mutable {
        if (!manager) return reply->set_value(fw::Error{unreachable(manager.error())});
        fw::apply_cookies(std::move(manager).value(), std::move(prepared.cookies),
                          [reply, failures = std::move(prepared.failures)](fw::ApplyReport report) {
                            reply->set_value(outcome(report, failures));
                          });
      });
  if (!posted) return fw::fail("with_webview", posted.error());
  if (answer.wait_for(apply_wait) != std::future_status::ready)
    return fw::fail("cookie set wait", "no answer within 20 s");
  try {
    return answer.get();
  } catch (const std::future_error& error) {
    return fw::fail("cookie set wait", error.what());
  }
}

}  // namespace webhost::session
