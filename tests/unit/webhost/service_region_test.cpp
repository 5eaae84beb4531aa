/*
 * Checks the two steps of moving an address between service regions: recognising a host as one of
 * the service's web hosts, and putting another host into a URL. Both functions answer with an
 * empty optional when they decline, so each table states the refusals beside the accepted forms.
 */
#include "webhost/service_region.h"

#include <gtest/gtest.h>

#include "webhost/service_hosts.h"

namespace webhost {
namespace {

TEST(CanonicalServiceHost, AcceptsCanonicalAndBareFormsOnly) {
  const std::optional<std::string_view> none;
  // Leading dots and letter case do not matter, so "..icloud.com" and "ICLOUD.COM" both give the
  // global host. A trailing dot, another subdomain or extra bytes after the name give no match.
  const struct {
    std::string_view host;
    std::optional<std::string_view> canonical;
  } cases[] = {
      {"www.icloud.com", global_web_host},
      {"icloud.com", global_web_host},
      {"ICLOUD.COM", global_web_host},
      {"..icloud.com", global_web_host},
      {"www.icloud.com.cn", china_web_host},
      {".ICloud.com.CN", china_web_host},
      {"icloud.com.", none},
      {"photos.icloud.com", none},
      {"idmsa.apple.com", none},
      {"...", none},
      {"", none},
      {"icloud.com\xc2\xa0", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_service_host(c.host), c.canonical) << c.host;
  }
}

TEST(WithHost, ReplacesOnlyTheHostWhereTheUrlAcceptsIt) {
  const std::optional<std::string> none;
  // The rest of the URL must come back byte for byte: user, port 8443 and "%2F" all survive the
  // swap. A new host holding a delimiter such as '/', '?', '#', '@' or ':' is refused, since it
  // would shift where the other parts begin. The host with a NUL is built with its length, 3,
  // because a plain literal would end after "a".
  const struct {
    std::string_view url, host;
    std::optional<std::string> result;
  } cases[] = {
      {"https://www.icloud.com/photos", "www.icloud.com.cn", "https://www.icloud.com.cn/photos"},
      {"https://icloud.com/photos/?a=%20b#frag", "www.icloud.com",
       "https://www.icloud.com/photos/?a=%20b#frag"},
      {"https://user@www.icloud.com:8443/p%2Fq", "www.icloud.com.cn",
       "https://user@www.icloud.com.cn:8443/p%2Fq"},
      {"https://www.icloud.com", "www.icloud.com.cn", "https://www.icloud.com.cn"},
      // No host to replace.
      {"mailto:a@b.c", "www.icloud.com", none},
      {"about:blank", "www.icloud.com", none},
      {"data:text/plain,hi", "www.icloud.com", none},
      {"not a url", "www.icloud.com", none},
      {"https://www.icloud.com;x/photos", "www.icloud.com.cn", none},
      // Hosts that would change more than the host.
      {"https://www.icloud.com/photos", "", none},
      {"https://www.icloud.com/photos", "evil.com/x", none},
      {"https://www.icloud.com/photos", "evil.com?x", none},
      {"https://www.icloud.com/photos", "evil.com#x", none},
      {"https://www.icloud.com/photos", "a@evil.com", none},
      {"https://www.icloud.com/photos", "evil.com:1", none},
      {"https://www.icloud.com/photos", "a b", none},
      {"https://www.icloud.com/photos", std::string_view("a\0b", 3), none},
      {"https://www.icloud.com/photos", "a\\b", none},
      {"https://www.icloud.com/photos", "a%2Fb", none},
      {"https://www.icloud.com/photos", "[::1]", none},
      {"https://www.icloud.com/photos", "\xc3\xbc.com", none},
  };
  for (const auto& c : cases) {
    // Comparing optionals checks both whether there is a result and what it is.
    EXPECT_EQ(with_host(c.url, c.host), c.result) << c.url << " <- " << c.host;
  }
}

}  // namespace
}  // namespace webhost
