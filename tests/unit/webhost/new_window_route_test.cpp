// Where a page's request for a new window goes, by the address it asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webhost/new_window_route.h"

namespace webhost {
namespace {

struct Case {
  std::string url;
  NewWindowRoute route;
};

TEST(NewWindowRoute, EachAddressGoesWhereItBelongs) {
  using enum NewWindowRoute;
  const std::vector<Case> cases{
      {"https://www.icloud.com/__icloud_win_chrome__/close", chrome_action},
      {"lumenbox-test:x/__icloud_win_chrome__/minimize", chrome_action},
      {"https://www.icloud.com/photos", main_window},
      {"https://www.icloud.com.cn/photos", main_window},
      {"https://setup.icloud.com/x", main_window},
      {"https://idmsa.apple.com/signin", main_window},
      {"https://.IDMSA.Apple.com/signin", main_window},
      {"https://appleid.apple.com.cn/", main_window},
      {"about:blank", nothing},
      {"about:blank#blocked", nothing},
      {"https://elsewhere.example/", default_handler},
      {"http://elsewhere.example/page?q=1", default_handler},
      {"HTTPS://elsewhere.example/", default_handler},
      {"mailto:someone@elsewhere.example", default_handler},
      {"tel:+15551234567", default_handler},
      {"file:///etc/passwd", dropped},
      // A service host in the address is not enough: only https reaches the
      // main window, a local file or the program's own page never.
      {"file://www.icloud.com/etc/passwd", dropped},
      {"lumenbox://www.icloud.com/index.html", dropped},
      {"LUMENBOX://www.icloud.com/", dropped},
      {"http://www.icloud.com/photos", default_handler},
      {"http://idmsa.apple.com/signin", default_handler},
      {"wss://www.icloud.com/", dropped},
      {"https://www.icloud.com.elsewhere.example/", default_handler},
      {"lumenbox-test:thing", dropped},
      {"javascript:alert(1)", dropped},
      {"data:text/html,<p>hi</p>", dropped},
      {"about:config", dropped},
      {"ftp://elsewhere.example/file", dropped},
      {"", dropped},
      {"no scheme at all", dropped},
  };
  for (const auto& [url, route] : cases)
    EXPECT_EQ(route_new_window(url), route) << url;
}

}  // namespace
}  // namespace webhost
