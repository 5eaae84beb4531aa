/*
 * Checks how a URL is read as a window-control request and how an action is written back into one.
 * The table feeds `parse_chrome_action` literal URLs: the word right after the first marker in the
 * path decides, it ends at a slash or question mark, and a marker in the query or fragment counts
 * for nothing. The second test joins `chrome_path` and `chrome_action_name` into a URL and parses
 * it again, so writer and reader cannot drift apart.
 */
#include "webhost/chrome_action.h"

#include <gtest/gtest.h>

namespace webhost {
namespace {

TEST(ParseChromeAction, ReadsTheActionAfterTheChromePathOnly) {
  const std::optional<ChromeAction> none;
  const struct {
    std::string_view url;
    std::optional<ChromeAction> action;
  } cases[] = {
      {"https://www.icloud.com/__icloud_win_chrome__/maximize", ChromeAction::maximize},
      {"https://any.example:8080/__icloud_win_chrome__/close", ChromeAction::close},
      {"http://x/__icloud_win_chrome__/refresh", ChromeAction::refresh},
      {"https://x/a/b/__icloud_win_chrome__/minimize/more/parts?q=1#f", ChromeAction::minimize},
      {"https://x/__icloud_win_chrome__/close?then=maximize", ChromeAction::close},
      // First occurrence decides.
      {"https://x/__icloud_win_chrome__/nope/__icloud_win_chrome__/close", none},
      {"https://x/__icloud_win_chrome__/close/__icloud_win_chrome__/nope", ChromeAction::close},
      // Exact, case-sensitive, percent-encoding left as written.
      {"https://x/__icloud_win_chrome__/Close", none},
      {"https://x/__icloud_win_chrome__/closed", none},
      {"https://x/__icloud_win_chrome__/", none},
      {"https://x/__icloud_win_chrome__", none},
      {"https://x/__icloud_win_chrome__/close%2F", none},
      {"https://x/__icloud_win_chrome__/%63lose", none},
      {"https://x/__icloud_win_chrome__/%6D%61ximize", none},
      {"https://x/%5F_icloud_win_chrome__/close", none},
      {"https://x/__icloud_win_chrome__%2Fclose", none},
      {"https://x/__ICLOUD_WIN_CHROME__/close", none},
      {"https://x/photos?p=/__icloud_win_chrome__/close", none},
      {"https://x/photos#/__icloud_win_chrome__/close", none},
      {"https://x/photos", none},
      {"about:blank", none},
      {"", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_chrome_action(c.url), c.action) << c.url;
  }
}

TEST(ChromeActionName, RoundTripsThroughTheParser) {
  // The actions are listed by hand, so a new enumerator is covered only once it is added here.
  for (ChromeAction action : {ChromeAction::close, ChromeAction::refresh, ChromeAction::minimize,
                              ChromeAction::maximize}) {
    // No separator is put between the parts, so `chrome_path` has to bring its own slashes on both
    // sides of the marker.
    const std::string url = "https://x" + std::string(chrome_path) + std::string(chrome_action_name(action));
    EXPECT_EQ(parse_chrome_action(url), action) << url;
  }
}

}  // namespace
}  // namespace webhost
