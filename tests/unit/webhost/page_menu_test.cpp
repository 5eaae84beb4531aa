/*
 * Checks how the engine's context menu is trimmed for the page and how spelling languages come out
 * of locale names. The menu tests build a list from bare action names with `entries`, let
 * fit_page_menu change that list in place, and compare names or labels afterwards. The language
 * test calls spelling_languages directly on a list of locale names.
 */
#include "webhost/page_menu.h"

#include <gtest/gtest.h>

namespace webhost {
namespace {

// Each label is made from its action, so an untouched label can be told from a replaced one:
// "copy-image" carries "label of copy-image".
std::vector<fw::ContextMenuEntry> entries(const std::vector<std::string>& actions) {
  std::vector<fw::ContextMenuEntry> list;
  for (const auto& action : actions) list.push_back({action, "label of " + action});
  return list;
}

// Order and repeats are kept, so comparing the result also catches entries that were moved or
// merged.
std::vector<std::string> actions(const std::vector<fw::ContextMenuEntry>& list) {
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry.action);
  return names;
}

TEST(FitPageMenu, KeepsWhatWorksHereAndDropsWhatLeadsNowhere) {
  // The expected lists pin the separators too. One between two kept groups stays, as in the photo
  // inside a link; one with nothing left after it goes, as after "reload" once "inspect-element"
  // is dropped. A menu that keeps no action ends up empty, not as a lone separator.
  const struct {
    const char* on;
    std::vector<std::string> engine;  // the engine's menu
    std::vector<std::string> shown;
  } cases[] = {
      {"a link", {"open-link", "open-link-in-new-window", "download-link", "copy-link"}, {"open-link", "copy-link"}},
      {"a photo",
       {"open-image-in-new-window", "download-image", "copy-image", "copy-image-address"},
       {"download-image", "copy-image", "copy-image-address"}},
      {"a photo in a link",
       {"open-link", "open-link-in-new-window", "download-link", "copy-link", "separator",
        "open-image-in-new-window", "download-image", "copy-image", "copy-image-address"},
       {"open-link", "copy-link", "separator", "download-image", "copy-image", "copy-image-address"}},
      {"a misspelt word",
       {"spelling-guess", "spelling-guess", "separator", "ignore-spelling", "learn-spelling", "separator",
        "cut", "copy", "paste", "delete", "separator", "select-all", "separator", "input-methods"},
       {"spelling-guess", "spelling-guess", "separator", "ignore-spelling", "learn-spelling", "separator",
        "cut", "copy", "paste", "delete", "separator", "select-all", "separator", "input-methods"}},
      {"a video",
       {"open-video-in-new-window", "copy-video-address", "download-video", "separator", "enter-video-full-screen"},
       {"copy-video-address", "separator", "enter-video-full-screen"}},
      {"the page, with the inspector",
       {"back", "forward", "stop", "reload", "separator", "inspect-element"}, {"back", "forward", "stop", "reload"}},
      {"only what goes", {"open-link-in-new-window", "separator", "inspect-element"}, {}},
      {"the page's own entries", {"other", "separator", "copy"}, {"other", "separator", "copy"}},
  };
  for (const auto& c : cases) {
    auto menu = entries(c.engine);
    fit_page_menu(menu);
    EXPECT_EQ(actions(menu), c.shown) << "on " << c.on;
  }
}

TEST(FitPageMenu, SaveImageIsCalledSoAndOtherLabelsStay) {
  auto menu = entries({"download-image", "copy-image", "spelling-guess"});
  fit_page_menu(menu);
  // An assertion that stops the test, because the lines below index the list up to 2.
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].label, "Save Image");
  EXPECT_EQ(menu[1].label, "label of copy-image");
  EXPECT_EQ(menu[2].label, "label of spelling-guess");
}

TEST(SpellingLanguages, FromTheLocaleNamesEnglishWhenNone) {
  // Forms that differ only after '.' or '@' give one language: the first three names of the French
  // row yield a single "fr_CA". "C" and "POSIX" name no language, so a list of only those falls
  // back like an empty one.
  const struct {
    std::vector<std::string> locale;
    std::vector<std::string> languages;
  } cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de_DE", "de"}},
      {{"fr_CA.UTF-8@euro", "fr_CA@euro", "fr_CA", "fr", "en_GB", "C"}, {"fr_CA", "fr", "en_GB"}},
      {{"C.UTF-8", "C"}, {"en_US"}},
      {{"POSIX"}, {"en_US"}},
      {{}, {"en_US"}},
  };
  // The lists hold 5, 6, 2, 1 and 0 names, so the printed size tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(spelling_languages(c.locale), c.languages) << c.locale.size();
}

}  // namespace
}  // namespace webhost
