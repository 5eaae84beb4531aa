// The desktop's proxies for a URL, in libcurl's terms: the first it can use,
// in the desktop's order, and a SOCKS5 proxy left to resolve the host name
// as GLib's own connections let it.
#include <gtest/gtest.h>

#include "traybase/updater/curl_proxy.h"

namespace traybase::updater {
namespace {

TEST(CurlProxy, TakesTheFirstProxyLibcurlCanUse) {
  struct Case {
    std::vector<std::string> offered;
    bool direct;
    std::string proxy;
  };
  const Case cases[] = {
      {{"direct://"}, true, ""},
      {{"http://proxy.example:3128"}, false, "http://proxy.example:3128"},
      {{"http://user:secret@proxy.example:3128"}, false, "http://user:secret@proxy.example:3128"},
      {{"https://proxy.example:443"}, false, "https://proxy.example:443"},
      {{"socks5://10.0.0.1:1080", "socks4a://10.0.0.1:1080", "socks4://10.0.0.1:1080"},
       false, "socks5h://10.0.0.1:1080"},
      {{"SOCKS4A://10.0.0.1:1080"}, false, "SOCKS4A://10.0.0.1:1080"},
      {{"ftp://proxy.example:21", "http://proxy.example:8080", "direct://"}, false, "http://proxy.example:8080"},
      {{"wpad://nowhere", "direct://"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.offered));
    auto chosen = curl_proxy_from(c.offered);
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ(chosen.value().direct, c.direct);
    EXPECT_EQ(chosen.value().proxy, c.proxy);
  }
}

TEST(CurlProxy, NoUsableProxyIsAnErrorThatShowsNoCredentials) {
  auto none = curl_proxy_from({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "proxy: the desktop named none");
  auto unusable = curl_proxy_from({"ftp://user:secret@proxy.example:21", "nonsense"});
  ASSERT_FALSE(unusable.ok());
  EXPECT_EQ(unusable.error(), "proxy: none the updater can use (ftp, ?)");
}

}  // namespace
}  // namespace traybase::updater
