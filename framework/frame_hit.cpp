/*
 * Sorts a press into a resize edge, the move band or the page, from coordinates and frame state
 * alone. band_button runs frame_hit again and numbers only the presses it leaves to the page, so
 * the two cannot both claim one press.
 */
#include "framework/frame_hit.h"

namespace fw::detail {

FrameHit frame_hit(double x, double y, const FrameGeometry& frame, const DragBand& band) {
  if (frame.fullscreen) return FrameHit::page;
  if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) return FrameHit::page;
  const double zoom = frame.zoom > 0 ? frame.zoom : 1.0;
  const double band_bottom = band.height * zoom;
  const double band_right = frame.width - band.trailing_exclusion * zoom;
  // The page's buttons sit in the band's trailing end: there only a thin
  // strip along the top resizes, so a press on a button reaches the page.
  const bool over_buttons = y < band_bottom && x >= band_right;
  if (frame.resizable && !frame.maximized) {
    const bool north = y < (over_buttons ? button_resize_border : resize_border);
    const bool west = x < resize_border;
    // Over the buttons the right edge resizes only inside the top strip: in a resizable frame 800
    // wide, x = 797 gives north-east at y = 1 but page at y = 4.
    const bool east = x >= frame.width - resize_border && (!over_buttons || north);
    const bool south = y >= frame.height - resize_border;
    if (north && west) return FrameHit::resize_north_west;
    if (north && east) return FrameHit::resize_north_east;
    if (south && west) return FrameHit::resize_south_west;
    if (south && east) return FrameHit::resize_south_east;
    if (north) return FrameHit::resize_north;
    if (south) return FrameHit::resize_south;
    if (west) return FrameHit::resize_west;
    if (east) return FrameHit::resize_east;
  }
  if (y < band_bottom && x < band_right) return FrameHit::move;
  return FrameHit::page;
}

std::optional<int> band_button(double x, double y, const FrameGeometry& frame, const DragBand& band) {
  // frame_hit also answers page in full screen and outside the frame, so both cases are ruled out
  // separately here and below.
  if (band.button_width <= 0 || frame.fullscreen || frame_hit(x, y, frame, band) != FrameHit::page) return std::nullopt;
  const double zoom = frame.zoom > 0 ? frame.zoom : 1.0;
  if (y < 0 || y >= band.height * zoom || x >= frame.width) return std::nullopt;
  const double from_end = frame.width - x;
  if (from_end <= 0 || from_end > band.trailing_exclusion * zoom) return std::nullopt;
  // The tiny subtraction keeps a button's far edge in that button: with width 800, button_width 46
  // and zoom 1, x = 754 is 46 from the end and gives 0, while x = 753 gives 1.
  const int index = static_cast<int>((from_end - 1e-9) / (band.button_width * zoom));
  if (index < 0 || index >= band.trailing_exclusion / band.button_width) return std::nullopt;
  return index;
}

}  // namespace fw::detail
