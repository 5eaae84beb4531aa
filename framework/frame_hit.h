#pragma once
// Where a press lands in a frameless window: on an edge that resizes it, in
// the drag band that moves it, or on the page. Internal to framework/.
#include <optional>

#include "framework/window.h"

namespace fw::detail {

enum class FrameHit {
  page,
  move,
  resize_north_west,
  resize_north,
  resize_north_east,
  resize_west,
  resize_east,
  resize_south_west,
  resize_south,
  resize_south_east,
};

struct FrameGeometry {
  double width = 0;   // the page area, device-independent pixels
  double height = 0;
  double zoom = 1.0;  // the page's zoom level: CSS pixels to pixels
  bool resizable = true;
  bool maximized = false;
  // Full screen the page has the whole screen: no press moves or resizes.
  bool fullscreen = false;
};

// Pixels along the window's edges that start a resize.
inline constexpr double resize_border = 6.0;
// Pixels along the top edge above the drag band's trailing buttons.
inline constexpr double button_resize_border = 2.0;

FrameHit frame_hit(double x, double y, const FrameGeometry& frame, const DragBand& band);

// The band button under a press that frame_hit leaves to the page, counted
// from the trailing end; nothing when the band has no buttons of its own.
std::optional<int> band_button(double x, double y, const FrameGeometry& frame, const DragBand& band);

}  // namespace fw::detail
