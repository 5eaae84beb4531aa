/*
 * Checks two decisions about addresses met around signing in: whether a URL's host is one of the
 * sign-in hosts, and whether a navigation leads back to the bare service root while the home page
 * lies deeper. Both functions take whole URLs and answer yes or no, and a URL without a fitting
 * host gets a plain no.
 */
#include "webhost/sign_in_rules.h"

#include <gtest/gtest.h>

namespace webhost {
namespace {

TEST(IsAllowedSignInHost, MatchesTheSixHostsByName) {
  // The whole host has to match, so "idmsa.apple.com.evil.com" fails, as does the name in a path.
  // Letter case, leading dots and a port are ignored, but a trailing dot is not.
  const struct {
    std::string_view url;
    bool allowed;
  } cases[] = {
      {"https://idmsa.apple.com/appleauth/auth", true},
      {"https://appleid.apple.com", true},
      {"https://iforgot.apple.com/password", true},
      {"https://idmsa.apple.com.cn/x", true},
      {"https://appleid.apple.com.cn", true},
      {"https://iforgot.apple.com.cn:443/", true},
      {"https://IDMSA.Apple.COM/", true},
      {"https://..appleid.apple.com/", true},
      {"https://apple.com/", false},
      {"https://www.icloud.com/", false},
      {"https://idmsa.apple.com.evil.com/", false},
      {"https://evil.com/idmsa.apple.com", false},
      {"https://idmsa.apple.com./", false},
      {"mailto:idmsa.apple.com", false},
      {"file:///idmsa.apple.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_sign_in_host(c.url), c.allowed) << c.url;
  }
}

TEST(IsReturnToServiceRoot, HoldsForABareServiceRootWhileHomeIsDeeper) {
  // Shared by the rows that vary only the target.
  constexpr std::string_view home = "https://www.icloud.com/photos";
  // Scheme, port, query and fragment of the target do not count, only a service host with an empty
  // or all-slash path. The regions may differ: the .com.cn root counts as a return from a .com
  // home. When home is itself a root, even written with "//", the answer is no.
  const struct {
    std::string_view target, home;
    bool returns;
  } cases[] = {
      {"https://www.icloud.com/", home, true},
      {"https://www.icloud.com", home, true},
      {"https://www.icloud.com///", home, true},
      {"http://icloud.com:8080/?q=1#f", home, true},
      {"https://www.icloud.com.cn/", home, true},
      {"https://ICLOUD.COM.CN/", "https://www.icloud.com.cn/photos/", true},
      {"https://www.icloud.com/photos", home, false},
      {"https://www.icloud.com/photos/", home, false},
      {"https://example.com/", home, false},
      {"https://idmsa.apple.com/", home, false},
      {"https://www.icloud.com/", "https://www.icloud.com/", false},
      {"https://www.icloud.com/", "https://www.icloud.com//", false},
      {"https://www.icloud.com/", "https://www.icloud.com", false},
      {"https://www.icloud.com/", "https://example.com/photos", false},
      {"https://www.icloud.com/", "about:blank", false},
      {"about:blank", home, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_return_to_service_root(c.target, c.home), c.returns) << c.target << " from " << c.home;
  }
}

}  // namespace
}  // namespace webhost
