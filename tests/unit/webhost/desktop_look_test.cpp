/*
 * Checks that a desktop appearance survives the trip through JSON and that the loading colours,
 * window background and page style sheets follow from it. Both tests build their values in place
 * and call free functions, so they share no state and need no window. Colours are compared by
 * their red channel alone, with bounds instead of exact values for the dark look.
 */
#include "webhost/desktop_look.h"

#include <gtest/gtest.h>

#include "webhost/page_scripts.h"

namespace webhost {
namespace {

using nlohmann::json;

TEST(DesktopLook, TheKeptAppearanceReadsBackAndAnythingElseIsNone) {
  for (const fw::Appearance& appearance :
       {fw::Appearance{}, fw::Appearance{fw::ColorScheme::dark, false}, fw::Appearance{fw::ColorScheme::light, true},
        fw::Appearance{fw::ColorScheme::no_preference, true}})
    EXPECT_EQ(appearance_from_json(appearance_json(appearance)), appearance) << appearance_json(appearance);
  // A record with the scheme alone still loads; the missing contrast setting reads as false.
  EXPECT_EQ(appearance_from_json(json::parse(R"({"colorScheme": "dark"})")),
            (fw::Appearance{fw::ColorScheme::dark, false}));
  // Valid JSON of the wrong shape, or with an unknown scheme, must give nullopt without throwing.
  for (const char* text : {R"("dark")", R"({"colorScheme": "sepia"})", R"({"colorScheme": 1})", "null", "[]"})
    EXPECT_EQ(appearance_from_json(json::parse(text)), std::nullopt) << text;
}

TEST(DesktopLook, NoPreferenceKeepsTheLightLookDarkAndHighContrastHaveTheirOwn) {
  const fw::Appearance none{};
  const fw::Appearance light{fw::ColorScheme::light, false};
  const fw::Appearance dark{fw::ColorScheme::dark, false};
  const fw::Appearance dark_high{fw::ColorScheme::dark, true};
  // As the program always was.
  EXPECT_EQ(loading_look(none).background.red, 0xf5);
  EXPECT_EQ(loading_look(none).foreground.red, 0x1d);
  EXPECT_EQ(window_background(none).red, 255);
  EXPECT_EQ(loading_look(light).background.red, loading_look(none).background.red);
  EXPECT_EQ(page_style_sheets(none), std::vector<std::string>{FULLSCREEN_STYLE()});
  // Dark: no light pixel behind or around the page.
  EXPECT_LT(loading_look(dark).background.red, 0x40);
  EXPECT_GT(loading_look(dark).foreground.red, 0xc0);
  EXPECT_LT(window_background(dark).red, 0x40);
  // The scheme changes colours only, never the wording.
  EXPECT_EQ(loading_look(dark).text, loading_look(none).text);
  // High contrast: black and white, and the style sheet for the bar and our pages.
  EXPECT_EQ(loading_look(dark_high).background.red, 0);
  EXPECT_EQ(loading_look(dark_high).foreground.red, 255);
  // Vector equality fixes the order too: the fullscreen sheet comes first.
  EXPECT_EQ(page_style_sheets(dark_high), (std::vector<std::string>{FULLSCREEN_STYLE(), HIGH_CONTRAST_STYLE()}));
  EXPECT_FALSE(HIGH_CONTRAST_STYLE().empty());
}

}  // namespace
}  // namespace webhost
