/*
 * Checks the rules a cookie passes on its way from the browser to the file and back. Domain and
 * name tests decide which cookies matter, to_stored_cookie turns a browser cookie into a stored
 * one or refuses it, and prepare_for_restore mends a stored list before it is used again. The
 * current time is passed in as an argument, so each expected expiry is an exact number. One test
 * also sends a cookie through the JSON writer and reader.
 */
#include "webhost/session/cookie_rules.h"

#include <gtest/gtest.h>

#include "session_test_world.h"
#include "webhost/session/cookie_json.h"

namespace webhost::session {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Meant for the clock argument near the present. Where system_clock counts nanoseconds in 64 bits,
// a date in 9999 would overflow here, so far expiries are built as sys_seconds instead.
system_clock::time_point at(std::int64_t unix_seconds) {
  return system_clock::time_point(seconds(unix_seconds));
}

// Only these three fields are set. The rest keep the defaults of the type, and the tests that
// expect "/", secure and "lax" for such a cookie depend on them.
fw::BrowserCookie browser_cookie(std::string name, std::string value, std::optional<std::string> domain) {
  fw::BrowserCookie cookie;
  cookie.name = std::move(name);
  cookie.value = std::move(value);
  cookie.domain = std::move(domain);
  return cookie;
}

// Leading dots and case are ignored, and the rest must be a service domain or end in one after a
// dot: myicloud.com ends in the right letters but not at a label boundary. Nothing is trimmed, so
// a space in front or a dot at the end makes the domain foreign.
TEST(CookieRules, ServiceCookieDomains) {
  struct Case {
    const char* domain;
    bool expected;
  } cases[] = {
      {"icloud.com", true},         {".icloud.com", true},       {"...icloud.com", true},
      {"ICLOUD.COM", true},         {"www.icloud.com", true},    {"setup.icloud.com.cn", true},
      {".idmsa.apple.com", true},   {"apple.com.cn", true},      {"myicloud.com", false},
      {"evilapple.com", false},     {"icloud.com.evil", false},  {"", false},
      {"...", false},               {" icloud.com", false},      {"icloud.com.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_service_cookie_domain(c.domain), c.expected) << c.domain;
}

TEST(CookieRules, NormalizeCookieDomain) {
  // Some literals are split after a hex escape because the escape takes every hex digit that
  // follows: the A of Apple would otherwise become part of \x80.
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"  ICLOUD.com  ", ".icloud.com"},       // bare service domain becomes a domain cookie
      {"\t\xE3\x80\x80" "Apple.Com.CN\xC2\xA0\n", ".apple.com.cn"},  // Unicode white space too
      {"WWW.iCloud.com", "www.icloud.com"},   // host-only cookie keeps no dot
      {".WWW.ICLOUD.COM", ".www.icloud.com"}, // a leading dot stays
      {"..icloud.com", "..icloud.com"},
      {"example.org", "example.org"},
      {"   ", ""},
      {"", ""},
      {"\xC3\x89" "XAMPLE.com", "\xC3\x89" "xample.com"},  // only ASCII letters change case
  };
  // The leading dot is added only to a bare service domain. A host below one, a foreign domain and
  // an empty text get none, and existing dots are not reduced.
  for (const Case& c : cases) EXPECT_EQ(normalize_cookie_domain(c.input), c.expected) << c.input;
}

// The whole name has to match, apart from case: a longer name, a shorter one or one with a space
// at the end is not a sign-in cookie.
TEST(CookieRules, AuthCookieNames) {
  struct Case {
    const char* name;
    bool expected;
  } cases[] = {
      {"X-APPLE-WEBAUTH-TOKEN", true},
      {"x-apple-webauth-token", true},
      {"X-Apple-DS-Web-Session-Token", true},
      {"X-APPLE-WEBAUTH-TOKEN2", false},
      {"X-APPLE-WEBAUTH", false},
      {"X-APPLE-DS-WEB-SESSION-TOKEN ", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_auth_cookie_name(c.name), c.expected) << c.name;
}

TEST(CookieRules, ToStoredCookieFillsEveryField) {
  // A cookie without a date of its own gets 180 days, 180 × 86'400 = 15'552'000 s, counted from
  // the clock: here 1'700'000'000 becomes 1'715'552'000.
  const std::int64_t t = 1'700'000'000;
  fw::BrowserCookie session = browser_cookie("X-APPLE-WEBAUTH-TOKEN", "v=1;x", ".iCloud.com");
  session.expires = fw::SessionExpiry{};

  StoredCookie first = to_stored_cookie(session, at(t)).value();
  EXPECT_EQ(first, (StoredCookie{"https://icloud.com/", "X-APPLE-WEBAUTH-TOKEN", "v=1;x",
                                 ".icloud.com", "/", true, false, t + 15'552'000, "lax"}));
  // The lifetime is derived from the clock at every capture.
  EXPECT_EQ(to_stored_cookie(session, at(t + 99))->expiration_date, t + 99 + 15'552'000);

  // The opposite choices: a host-only domain gets no dot, an empty value is kept, and a real date
  // is copied and not replaced by the 180 days. The URL stays https although the cookie is not
  // marked secure.
  fw::BrowserCookie dated = browser_cookie("n", "", "www.icloud.com.cn");
  dated.path = "/photos";
  dated.secure = false;
  dated.http_only = true;
  dated.same_site = fw::SameSite::strict;
  dated.expires = std::chrono::sys_seconds(seconds(1'800'000'000));
  EXPECT_EQ(to_stored_cookie(dated, at(t)).value(),
            (StoredCookie{"https://www.icloud.com.cn/photos", "n", "", "www.icloud.com.cn", "/photos",
                          false, true, 1'800'000'000, "strict"}));
}

// Many sites set their "never" cookies to expire at the end of the year 9999,
// far beyond what a nanosecond clock can hold.
TEST(CookieRules, FarFutureExpiryReachesTheFileExactly) {
  const std::int64_t end_of_9999 = 253'402'300'799;  // 9999-12-31T23:59:59Z
  fw::BrowserCookie cookie = browser_cookie("X-APPLE-WEBAUTH-TOKEN", "v", ".icloud.com");
  cookie.expires = std::chrono::sys_seconds(seconds(end_of_9999));

  // The date is followed through conversion, writing and reading, since a narrower time type in
  // any of the three steps would change it.
  auto stored = to_stored_cookie(cookie, at(1'700'000'000));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->expiration_date, end_of_9999);
  auto text = serialize_cookies({*stored});
  ASSERT_TRUE(text.ok()) << text.error();
  auto read = parse_cookies(text.value());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front(), *stored);
  EXPECT_EQ(read->front().expiration_date, end_of_9999);
}

TEST(CookieRules, ToStoredCookieEdgeCases) {
  const auto now = at(1'000);
  const fw::BrowserCookie base = browser_cookie("n", "v", "apple.com");

  // A cookie without a domain cannot be matched to the service, so it is refused and not guessed
  // at.
  fw::BrowserCookie no_domain = base;
  no_domain.domain.reset();
  EXPECT_FALSE(to_stored_cookie(no_domain, now));
  fw::BrowserCookie foreign = base;
  // Ends in apple.com but without a dot before it, so it is a foreign domain.
  foreign.domain = ".notapple.com";
  EXPECT_FALSE(to_stored_cookie(foreign, now));

  fw::BrowserCookie empty_path = base;
  empty_path.path = "";
  // The stored path stays empty while the URL gets its slash; prepare_for_restore is the step that
  // later turns such a path into "/".
  auto stored = to_stored_cookie(empty_path, now).value();
  EXPECT_EQ(stored.path, "");
  EXPECT_EQ(stored.url, "https://apple.com/");
  EXPECT_EQ(stored.domain, ".apple.com");
  EXPECT_EQ(stored.expiration_date, 1'000 + 15'552'000);  // no expiry at all: same as session

  // A negative clock counts as 0: the result is 0 + 15'552'000 and not 15'547'000.
  EXPECT_EQ(to_stored_cookie(base, at(-5'000))->expiration_date, 15'552'000);  // clock before 1970

  // The file says "no_restriction" for none, and a cookie without a policy is stored as "lax".
  struct SameSiteCase {
    std::optional<fw::SameSite> policy;
    const char* text;
  } same_sites[] = {{fw::SameSite::strict, "strict"},
                    {fw::SameSite::lax, "lax"},
                    {fw::SameSite::none, "no_restriction"},
                    {std::nullopt, "lax"}};
  for (const auto& c : same_sites) {
    fw::BrowserCookie cookie = base;
    cookie.same_site = c.policy;
    EXPECT_EQ(to_stored_cookie(cookie, now)->same_site, c.text);
  }
}

TEST(CookieRules, PrepareForRestore) {
  const std::int64_t now = 1'700'000'000;
  // The clock stands last, so each case can pick its own time. An expiry at or before the clock is
  // replaced by clock + 180 days, a later one is kept; with the clock at -100 the limit is 0, so
  // expiry 0 is revived and 1 is not.
  struct Case {
    StoredCookie stored;
    StoredCookie expected;
    std::int64_t clock;
  } cases[] = {
      // Expiring this very second counts as expired and is revived.
      {{"u", "n", "v", "icloud.com", "/p", true, false, now, "lax"},
       {"u", "n", "v", ".icloud.com", "/p", true, false, now + 15'552'000, "lax"},
       now},
      {{"u", "n", "v", " .Apple.com ", "/", false, true, now + 1, "strict"},
       {"u", "n", "v", ".apple.com", "/", false, true, now + 1, "strict"},
       now},
      // Empty path and URL are rebuilt.
      {{"", "n", "v", ".icloud.com.cn", "", true, false, now + 10, "lax"},
       {"https://icloud.com.cn/", "n", "v", ".icloud.com.cn", "/", true, false, now + 10, "lax"},
       now},
      // Not filtered again: a foreign domain stays.
      {{"u", "n", "v", "Example.ORG", "/", true, false, now + 10, "lax"},
       {"u", "n", "v", "example.org", "/", true, false, now + 10, "lax"},
       now},
      // Clock before 1970: only non-positive expiries are revived, to exactly 180 days.
      {{"u", "n", "v", ".icloud.com", "/", true, false, 0, "lax"},
       {"u", "n", "v", ".icloud.com", "/", true, false, 15'552'000, "lax"},
       -100},
      {{"u", "n", "v", ".icloud.com", "/", true, false, 1, "lax"},
       {"u", "n", "v", ".icloud.com", "/", true, false, 1, "lax"},
       -100},
  };
  for (const Case& c : cases) {
    std::vector<StoredCookie> list{c.stored};
    // Changes the list in place. A URL that is present is kept even if it does not fit the domain,
    // as the "u" of the cases shows.
    prepare_for_restore(list, at(c.clock));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], c.expected) << c.stored.domain << " " << c.stored.expiration_date;
  }
}

// The poll lists the browser's cookies again when the first of them expires:
// only expiries still ahead count, the one due this very second is past.
TEST(CookieRules, NextExpiryIsTheFirstOneStillAhead) {
  const std::int64_t now = 1'700'000'000;
  // The cookies differ only in their expiry, so nothing else can influence the choice.
  auto expiring = [](std::initializer_list<std::int64_t> dates) {
    std::vector<StoredCookie> cookies;
    for (std::int64_t date : dates) cookies.push_back({"u", "n", "v", ".icloud.com", "/", true, false, date, "lax"});
    return cookies;
  };
  const struct {
    const char* what;
    std::vector<StoredCookie> cookies;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"no cookies", {}, std::nullopt},
      {"all past or due now", expiring({now - 5, now}), std::nullopt},
      {"the earliest ahead, in any order", expiring({now + 90, now - 1, now + 30, now + 60}), now + 30},
      {"one second ahead", expiring({now + 1}), now + 1},
  };
  // The answer is a point in time in Unix seconds, not a delay: of now + 90, now - 1, now + 30 and
  // now + 60 it is now + 30. With nothing ahead there is no value, so a caller has no date to wait
  // for.
  for (const auto& c : cases) EXPECT_EQ(next_expiry(c.cookies, at(now)), c.expected) << c.what;
}

}  // namespace
}  // namespace webhost::session
