/*
 * Converts cookies between libsoup's objects and the framework's record, and runs a window's
 * cookie and browsing-data requests against WebKit's website data manager. Each engine call is
 * asynchronous: the caller's reply travels through the callback's data pointer, and the finish
 * callback takes it back and answers with the result or the engine's error message. Cookies going
 * in pass through cookie_to_soup and cookies read back through cookie_from_soup. A cookie that
 * cannot be converted never reaches the engine.
 */
#include "framework/gtk/gtk_cookies.h"

#include "framework/gtk/gtk_native_window.h"

#include <memory>
#include <string>

namespace fw::gtk {

namespace {

struct LaterReply {
  StatusReply done;
  Status status;
};

// Answers from the main loop, as the engine would, never inside the caller.
void reply_later(StatusReply done, Status status) {
  // The destroy notify frees the pair, not the callback, so the reply is released even if the
  // source is removed before it has run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* later = static_cast<LaterReply*>(data);
        later->done(std::move(later->status));
        // One run only: the status has been moved out by now.
        return G_SOURCE_REMOVE;
      },
      give_callback_data(LaterReply{std::move(done), std::move(status)}),
      [](gpointer data) { take_callback_data<LaterReply>(data); });
}

}  // namespace

// Frees nothing: the cookie still belongs to the caller.
BrowserCookie cookie_from_soup(SoupCookie* cookie) {
  BrowserCookie result;
  result.name = soup_cookie_get_name(cookie);
  result.value = soup_cookie_get_value(cookie);
  // A null domain or path leaves the field unset, which is not the same as an empty string.
  if (const char* domain = soup_cookie_get_domain(cookie)) result.domain = domain;
  if (const char* path = soup_cookie_get_path(cookie)) result.path = path;
  result.secure = soup_cookie_get_secure(cookie) != FALSE;
  result.http_only = soup_cookie_get_http_only(cookie) != FALSE;
  switch (soup_cookie_get_same_site_policy(cookie)) {
    case SOUP_SAME_SITE_POLICY_STRICT:
      result.same_site = SameSite::strict;
      break;
    case SOUP_SAME_SITE_POLICY_LAX:
      result.same_site = SameSite::lax;
      break;
    case SOUP_SAME_SITE_POLICY_NONE:
      result.same_site = SameSite::none;
      break;
  }
  // No expiry means a session cookie, recorded explicitly as SessionExpiry. Otherwise the time
  // becomes whole seconds since the epoch: 1970-01-02 00:00 UTC gives 86400.
  if (GDateTime* expires = soup_cookie_get_expires(cookie))
    result.expires = std::chrono::sys_seconds(std::chrono::seconds(g_date_time_to_unix(expires)));
  else
    result.expires = SessionExpiry{};
  return result;
}

// The step only labels the error, so a failure names the operation that asked for the conversion.
Result<SoupCookie*> cookie_to_soup(const BrowserCookie& cookie, std::string_view step) {
  if (!cookie.domain || cookie.domain->empty()) return fail(step, "the cookie has no domain");
  // A missing or empty path becomes "/", while "/shop" stays as it is.
  const std::string path = cookie.path && !cookie.path->empty() ? *cookie.path : "/";
  // A max age of -1 makes a session cookie, so an unset expiry and SessionExpiry both need nothing
  // more below.
  SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                     cookie.domain->c_str(), path.c_str(), -1);
  if (soup == nullptr) return fail(step, "the engine refused the cookie");
  // These tests ask whether a value is present, not whether it is true: a present false is still
  // written, and an unset one keeps libsoup's default.
  if (cookie.secure) soup_cookie_set_secure(soup, *cookie.secure);
  if (cookie.http_only) soup_cookie_set_http_only(soup, *cookie.http_only);
  if (cookie.same_site) {
    switch (*cookie.same_site) {
      case SameSite::strict:
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_STRICT);
        break;
      case SameSite::lax:
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_LAX);
        break;
      case SameSite::none:
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_NONE);
        break;
    }
  }
  if (cookie.expires) {
    if (const auto* when = std::get_if<std::chrono::sys_seconds>(&*cookie.expires)) {
      // GLib returns null for a time outside its date range, and the cookie then stays a session
      // cookie. The setter does not take over our reference, so it is dropped here.
      if (GDateTime* expires = g_date_time_new_from_unix_utc(when->time_since_epoch().count())) {
        soup_cookie_set_expires(soup, expires);
        g_date_time_unref(expires);
      }
    }
  }
  return soup;
}

void GtkCookieManager::add_or_update(const BrowserCookie& cookie, StatusReply done) {
  auto soup = cookie_to_soup(cookie, "add_or_update");
  // The engine was not called, so the idle source answers instead and done still runs only after
  // this method has returned.
  if (!soup) return reply_later(std::move(done), std::move(soup).take_error());
  webkit_cookie_manager_add_cookie(
      manager_.get(), soup.value(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owns the reply from here on, so both the error path and the success path release it on
        // return.
        auto answer = take_callback_data<StatusReply>(data);
        GErrorOut error;
        if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                     error.out()))
          return (*answer)(fail("add_or_update", error.message()));
        (*answer)(Status{});
      },
      give_callback_data(std::move(done)));
  // The engine does not take ownership, and the callback never touches this cookie.
  soup_cookie_free(soup.value());
}

// The closure runs before this returns, with either a manager or an error.
void GtkNativeWindow::with_cookie_manager(const CookieManagerClosure& closure) {
  if (!data_) return closure(fail("CookieManager", "no website data manager"));
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data_.get());
  if (!manager) return closure(fail("CookieManager", "the engine has no cookie manager"));
  // The getter lends its pointer, so retain adds the reference that the new manager keeps.
  closure(std::shared_ptr<CookieManager>(std::make_shared<GtkCookieManager>(retain(manager))));
}

void GtkNativeWindow::cookies(CookiesReply reply) {
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data_.get());
  webkit_cookie_manager_get_all_cookies(
      manager, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto answer = take_callback_data<CookiesReply>(data);
        GErrorOut error;
        // Frees the list and each cookie in it on every way out, after the records have been
        // built.
        const GListPtr list(
            webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()),
            GListFreeFull{reinterpret_cast<GDestroyNotify>(soup_cookie_free)});
        // The error decides, not the list: an empty store also gives a null list, and that is a
        // success with no cookies.
        if (error) return (*answer)(fail("cookies", error.message()));
        std::vector<BrowserCookie> found;
        for (GList* item = list.get(); item; item = item->next)
          found.push_back(cookie_from_soup(static_cast<SoupCookie*>(item->data)));
        (*answer)(std::move(found));
      },
      give_callback_data(std::move(reply)));
}

// A cookie without a domain is answered inside this call, unlike in add_or_update.
void GtkNativeWindow::delete_cookie(const BrowserCookie& cookie, StatusReply reply) {
  auto soup = cookie_to_soup(cookie, "delete_cookie");
  if (!soup) return reply(std::move(soup).take_error());
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data_.get());
  webkit_cookie_manager_delete_cookie(
      manager, soup.value(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto answer = take_callback_data<StatusReply>(data);
        GErrorOut error;
        if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                        error.out()))
          return (*answer)(fail("delete_cookie", error.message()));
        (*answer)(Status{});
      },
      give_callback_data(std::move(reply)));
  soup_cookie_free(soup.value());
}

// Cookies are part of WEBKIT_WEBSITE_DATA_ALL, so this also empties the store that cookies()
// reads. The time span of 0 sets no age limit.
void GtkNativeWindow::clear_browsing_data(StatusReply reply) {
  webkit_website_data_manager_clear(
      data_.get(), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto answer = take_callback_data<StatusReply>(data);
        GErrorOut error;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                      error.out()))
          return (*answer)(fail("clear_browsing_data", error.message()));
        (*answer)(Status{});
      },
      give_callback_data(std::move(reply)));
}

}  // namespace fw::gtk
