#include "framework/frame_hit.h"

namespace fw::detail {

FrameHit frame_hit(double x, double y, const FrameGeometry& frame, const DragBand& band) {
  if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) return FrameHit::page;
  if (frame.resizable && !frame.maximized) {
    const bool west = x < resize_border;
    const bool east = x >= frame.width - resize_border;
    const bool north = y < resize_border;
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
  const double zoom = frame.zoom > 0 ? frame.zoom : 1.0;
  const double band_bottom = band.height * zoom;
  const double band_right = frame.width - band.trailing_exclusion * zoom;
  if (y < band_bottom && x < band_right) return FrameHit::move;
  return FrameHit::page;
}

}  // namespace fw::detail
