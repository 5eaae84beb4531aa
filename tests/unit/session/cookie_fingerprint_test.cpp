/*
 * Checks which cookie sets cookie_fingerprint treats as equal: the order of the list and the
 * fields outside name, domain and value must not matter, while any other difference must show. The
 * tests share no state and compare fingerprints only with each other, so no particular format is
 * fixed here.
 */
#include "webhost/session/cookie_fingerprint.h"

#include <gtest/gtest.h>

#include "session_test_world.h"

namespace webhost::session {
namespace {

using session_test::sample_cookie;
using namespace std::string_literals;

TEST(CookieFingerprint, TheSameSetInAnyOrderGivesTheSameFingerprint) {
  // "\xC3" sorts after "z": the order is of bytes, whatever the locale.
  std::vector<StoredCookie> list{sample_cookie("\xC3\x89t\xC3\xA9", "1"), sample_cookie("b", "2", "apple.com"),
                                 sample_cookie("a", "3")};
  // Neither list is already in byte order (a, b, \xC3), so a match cannot come from one of them
  // happening to be sorted.
  std::vector<StoredCookie> reordered{list[2], list[0], list[1]};
  EXPECT_EQ(cookie_fingerprint(reordered), cookie_fingerprint(list));
  EXPECT_EQ(cookie_fingerprint({}), cookie_fingerprint({}));
}

// Sets that differ give fingerprints that differ, also where the fields or
// the cookies of one could be split differently into those of the other.
TEST(CookieFingerprint, DistinctSetsGiveDistinctFingerprints) {
  auto cookie = [](std::string name, std::string domain, std::string value) {
    return sample_cookie(std::move(name), std::move(value), std::move(domain));
  };
  struct Case {
    const char* name;
    std::vector<StoredCookie> one, other;
  };
  // Fields simply joined by newlines would make the "name and domain" pair equal: both give
  // a\nb\nc\nv. With a NUL between cookies as well, "one cookie or two" would give
  // a\nd\nv\0b\nd\nw twice. The s suffix there makes + '\0' append a byte instead of adding zero
  // to a pointer.
  const std::vector<Case> cases{
      {"empty and one cookie", {}, {cookie("a", ".icloud.com", "1")}},
      {"another value", {cookie("a", ".icloud.com", "1")}, {cookie("a", ".icloud.com", "2")}},
      {"name and domain split elsewhere", {cookie("a\nb", "c", "v")}, {cookie("a", "b\nc", "v")}},
      {"domain and value split elsewhere", {cookie("a", "b\nc", "v")}, {cookie("a", "b", "c\nv")}},
      {"one cookie or two", {cookie("a", "d", "v"s + '\0' + "b\nd\nw")},
       {cookie("a", "d", "v"), cookie("b", "d", "w")}},
      {"a cookie twice or once", {cookie("a", "d", "v"), cookie("a", "d", "v")}, {cookie("a", "d", "v")}},
      {"empty fields moved", {cookie("", "d", "v")}, {cookie("d", "", "v")}},
  };
  for (const Case& c : cases)
    EXPECT_NE(cookie_fingerprint(c.one), cookie_fingerprint(c.other)) << c.name;
}

TEST(CookieFingerprint, OnlyNameDomainAndValueCount) {
  std::vector<StoredCookie> list{sample_cookie("n", "v")};
  const std::string before = cookie_fingerprint(list);

  StoredCookie other = list[0];
  other.expiration_date += 1;
  other.path = "/x";
  other.url = "https://elsewhere/";
  other.secure = !other.secure;
  other.http_only = !other.http_only;
  other.same_site = "strict";
  EXPECT_EQ(cookie_fingerprint({other}), before);

  // Each round starts from a fresh copy, so one field alone must change the result; accumulated
  // changes could hide a field that is ignored.
  for (auto change : {&StoredCookie::name, &StoredCookie::domain, &StoredCookie::value}) {
    StoredCookie changed = list[0];
    changed.*change += "x";
    EXPECT_NE(cookie_fingerprint({changed}), before);
  }
}

}  // namespace
}  // namespace webhost::session
