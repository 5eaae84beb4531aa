/*
 * Checks the text that stands for a list of cookies when two lists are compared. Each cookie gives
 * its name, domain and value on three lines, and the cookies are sorted, so the order of the input
 * does not matter.
 */
#include "webhost/session/cookie_fingerprint.h"

#include <gtest/gtest.h>

#include "session_test_world.h"

namespace webhost::session {
namespace {

using session_test::sample_cookie;
using namespace std::string_literals;

TEST(CookieFingerprint, NamesDomainsValuesSortedByBytesJoinedWithNul) {
  EXPECT_EQ(cookie_fingerprint({}), "");
  // "\xC3" sorts after "z": bytes compare unsigned.
  std::vector<StoredCookie> list{sample_cookie("\xC3\x89t\xC3\xA9", "1"), sample_cookie("b", "2", "apple.com"),
                                 sample_cookie("a", "3")};
  // The first literal needs its s suffix: a plain literal plus '\0' would be pointer arithmetic
  // and add no NUL.
  EXPECT_EQ(cookie_fingerprint(list),
            "a\n.icloud.com\n3"s + '\0' + "b\napple.com\n2" + '\0' + "\xC3\x89t\xC3\xA9\n.icloud.com\n1");

  std::vector<StoredCookie> reordered{list[2], list[0], list[1]};
  EXPECT_EQ(cookie_fingerprint(reordered), cookie_fingerprint(list));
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

  // Pointers to members change one string field at a time, so a field left out of the fingerprint
  // fails on its own.
  for (auto change : {&StoredCookie::name, &StoredCookie::domain, &StoredCookie::value}) {
    StoredCookie changed = list[0];
    changed.*change += "x";
    EXPECT_NE(cookie_fingerprint({changed}), before);
  }
}

}  // namespace
}  // namespace webhost::session
