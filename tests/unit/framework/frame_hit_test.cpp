// Where a press lands in a frameless window.
#include <gtest/gtest.h>

#include "framework/frame_hit.h"

namespace {

using fw::detail::FrameGeometry;
using fw::detail::FrameHit;

// The point is in the same units as the frame's width and height; the band is measured before zoom
// and scaled by the frame's factor.
struct HitCase {
  const char* name;
  double x, y;
  FrameGeometry frame;
  FrameHit expected;
};

TEST(FrameHit, BandMovesEdgesResizeTheRestIsPage) {
  // At zoom 1 the buttons start at 1280 - 140 = 1140, so x 1139 still moves the window. The bar
  // covers y 0 up to but not including 28.
  const fw::DragBand band{28, 140};  // the in-page bar, left of its buttons
  // After the zoom factor come the flags: resizable, maximized and, where given, full screen.
  const FrameGeometry normal{1280, 800, 1.0, true, false};
  // Twice the zoom makes the bar 56 high and starts the buttons at 1280 - 280 = 1000, so y 50 is
  // still bar and x 1100 is already a button.
  const FrameGeometry zoomed{1280, 800, 2.0, true, false};
  const FrameGeometry maximized{1280, 800, 1.0, true, true};
  const FrameGeometry fixed{1280, 800, 1.0, false, false};
  const FrameGeometry fullscreen{1280, 800, 1.0, true, false, true};
  // Over the buttons the edges give way: at y 3 a press belongs to the button and only a thinner
  // strip, as at y 1, resizes, while left of them y 4 still does. The right edge yields to the
  // close button inside the bar and resizes again below it.
  const HitCase cases[] = {
      {"bar", 300, 14, normal, FrameHit::move},
      {"below the bar", 300, 28, normal, FrameHit::page},
      {"bar buttons", 1200, 14, normal, FrameHit::page},
      {"just left of the buttons", 1139, 14, normal, FrameHit::move},
      {"zoomed bar is taller", 300, 50, zoomed, FrameHit::move},
      {"zoomed buttons are wider", 1100, 14, zoomed, FrameHit::page},
      {"page content", 640, 400, normal, FrameHit::page},
      {"top edge", 300, 2, normal, FrameHit::resize_north},
      {"left edge", 1, 400, normal, FrameHit::resize_west},
      {"right edge", 1277, 400, normal, FrameHit::resize_east},
      {"bottom edge", 640, 797, normal, FrameHit::resize_south},
      {"top-left corner", 0, 0, normal, FrameHit::resize_north_west},
      {"bottom-right corner", 1279, 799, normal, FrameHit::resize_south_east},
      {"top-right corner over the buttons", 1279, 1, normal, FrameHit::resize_north_east},
      {"top of a button", 1200, 3, normal, FrameHit::page},
      {"thin top strip over a button", 1200, 1, normal, FrameHit::resize_north},
      {"right edge of the close button", 1277, 14, normal, FrameHit::page},
      {"right edge below the bar", 1277, 30, normal, FrameHit::resize_east},
      {"top edge left of the buttons", 1100, 4, normal, FrameHit::resize_north},
      {"maximized top edge moves", 300, 2, maximized, FrameHit::move},
      {"maximized right edge is page", 1277, 400, maximized, FrameHit::page},
      {"not resizable left edge in bar", 1, 10, fixed, FrameHit::move},
      {"outside", -1, 10, normal, FrameHit::page},
      {"full screen bar is page", 300, 14, fullscreen, FrameHit::page},
      {"full screen edge is page", 1, 400, fullscreen, FrameHit::page},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fw::detail::frame_hit(c.x, c.y, c.frame, band), c.expected) << c.name;
}

// The band's own buttons, counted from the trailing end: only where a press
// would otherwise reach the page, never in full screen, and not at all for a
// band whose buttons the page handles.
TEST(FrameHit, BandButtonsAreFoundByWhereThePressLands) {
  // Four buttons of 46 take 184, so they start at 1280 - 184 = 1096. Button 0 covers x 1234 to
  // 1279, button 1 1188 to 1233, button 2 1142 to 1187 and button 3 1096 to 1141.
  const fw::DragBand band{28, 4 * 46, 46};
  const FrameGeometry normal{1280, 800, 1.0, true, false};
  // Each button is 92 wide here: x 1200 falls in button 0, which starts at 1188, and x 1000 in
  // button 3, which covers 912 to 1003.
  const FrameGeometry zoomed{1280, 800, 2.0, true, false};
  // A maximized window has no resize strip, so the top row of pixels reaches the button.
  const FrameGeometry maximized{1280, 800, 1.0, true, true};
  const FrameGeometry fullscreen{1280, 800, 1.0, true, false, true};
  const struct {
    const char* name;
    double x, y;
    FrameGeometry frame;
    std::optional<int> button;
  } cases[] = {
      {"close, at the trailing end", 1257, 14, normal, 0},
      {"close, its right edge", 1277, 14, normal, 0},
      {"maximise", 1211, 14, normal, 1},
      {"minimise", 1165, 14, normal, 2},
      {"refresh", 1119, 14, normal, 3},
      {"refresh, its left edge", 1096, 14, normal, 3},
      {"left of the buttons: the drag band", 1095, 14, normal, std::nullopt},
      {"below the bar", 1257, 28, normal, std::nullopt},
      {"the thin top strip resizes", 1257, 1, normal, std::nullopt},
      {"maximized, the top row is a button", 1257, 1, maximized, 0},
      {"zoomed buttons are wider", 1200, 40, zoomed, 0},
      {"zoomed refresh", 1000, 14, zoomed, 3},
      {"full screen has no bar", 1257, 14, fullscreen, std::nullopt},
      {"outside", 1280, 14, normal, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fw::detail::band_button(c.x, c.y, c.frame, band), c.button) << c.name;
  // Leaving out the button width marks a band whose buttons the page handles, and the same press
  // that found button 0 above now finds none.
  const fw::DragBand page_buttons{28, 4 * 46};
  EXPECT_EQ(fw::detail::band_button(1257, 14, normal, page_buttons), std::nullopt);
}

}  // namespace
