/*
 * Checks how a URL is split into host and path, when an http URL gets an https form, and how a
 * host is brought into its lookup form. Each test runs a table of inputs and compares whole
 * strings, so an unwanted decoding or change of case fails the row.
 */
#include "webhost/url_parts.h"

#include <gtest/gtest.h>

namespace webhost {
namespace {

// No value and an empty text are different answers: the file URL has an empty host, while the
// mailto one has no host but still a path.
TEST(UrlParts, HostAndPathKeepTheirTextAsWritten) {
  const std::optional<std::string> none;
  // The row with a NUL byte gives its length, 16, because a view made from the literal alone would
  // end before the NUL and hold a valid URL.
  const struct {
    std::string_view url;
    std::optional<std::string> host, path;
  } cases[] = {
      {"https://www.icloud.com/photos", "www.icloud.com", "/photos"},
      {"https://WWW.iCloud.com:8443", "WWW.iCloud.com", ""},
      {"https://x.com/My%20Photo.jpg?a=%2F#b", "x.com", "/My%20Photo.jpg"},
      {"https://x.com/a%2Fb/%zz", "x.com", "/a%2Fb/%zz"},
      // Escapes stay exactly as written: none decoded, none re-cased, no
      // dot segment removed.
      {"https://www.icloud.com/__icloud_win_chrome__/%63lose", "www.icloud.com",
       "/__icloud_win_chrome__/%63lose"},
      {"https://x.com/My%2Dphoto.jpg", "x.com", "/My%2Dphoto.jpg"},
      {"https://x.com/a%2fb%7e", "x.com", "/a%2fb%7e"},
      {"https://x.com/a/../b/./c", "x.com", "/a/../b/./c"},
      {"https://x.com?q=/a#/b", "x.com", ""},
      {"https://x.com#/a", "x.com", ""},
      {"https://user@x.com:8443/p;x?q", "x.com", "/p;x"},
      {"file:///tmp/x", "", "/tmp/x"},
      {"mailto:someone@example.com", none, "someone@example.com"},
      {"about:blank#blocked", none, "blank"},
      {"not a url", none, none},
      {std::string_view("https://x.com/\0a", 16), none, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_host(c.url), c.host) << c.url;
    EXPECT_EQ(url_encoded_path(c.url), c.path) << c.url;
  }
}

// Port 80 is dropped because it belongs to plain http, while 8080 is kept. The scheme matches in
// either case.
TEST(UrlParts, OnlyPlainHttpHasAnHttpsForm) {
  const std::optional<std::string> none;
  const struct {
    std::string_view url;
    std::optional<std::string> https;
  } cases[] = {
      {"http://www.icloud.com/photos", "https://www.icloud.com/photos"},
      {"HTTP://WWW.iCloud.com.cn/", "https://WWW.iCloud.com.cn/"},
      {"http://www.icloud.com:80/a%2Fb?q=1#f", "https://www.icloud.com/a%2Fb?q=1#f"},
      {"http://elsewhere.example:8080", "https://elsewhere.example:8080"},
      {"https://www.icloud.com/photos", none},
      {"file://www.icloud.com/etc/passwd", none},
      {"http:///no-host", none},
      {"mailto:someone@example.com", none},
      {"httpx://www.icloud.com/", none},
  };
  for (const auto& c : cases) EXPECT_EQ(https_form_of_plain_http(c.url), c.https) << c.url;
}

// Trailing dots stay, as "a.b." shows, and the non-ASCII bytes c3 9c aren't lower-cased to c3 bc.
TEST(UrlParts, HostLookupFormDropsLeadingDotsAndLowerCasesAscii) {
  const struct {
    std::string_view in, out;
  } cases[] = {{"..WWW.iCloud.COM", "www.icloud.com"}, {"...", ""}, {"", ""},
               {"a.b.", "a.b."},  {"\xc3\x9c.com", "\xc3\x9c.com"}};
  for (const auto& c : cases) {
    EXPECT_EQ(host_lookup_form(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace webhost
