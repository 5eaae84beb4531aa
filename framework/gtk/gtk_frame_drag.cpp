// The frameless window moves and resizes itself from presses on its page:
// the page's title-bar band moves it, its edges resize it.
#include "framework/frame_hit.h"
#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {

namespace {

// Two presses on a band button this close together are one.
constexpr guint32 band_double_press_ms = 250;

// The default case takes in resize_south_east, but page and move would land there too, so the
// caller must have dealt with both before it asks for an edge.
GdkWindowEdge to_edge(detail::FrameHit hit) {
  switch (hit) {
    case detail::FrameHit::resize_north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
    case detail::FrameHit::resize_north: return GDK_WINDOW_EDGE_NORTH;
    case detail::FrameHit::resize_north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
    case detail::FrameHit::resize_west: return GDK_WINDOW_EDGE_WEST;
    case detail::FrameHit::resize_east: return GDK_WINDOW_EDGE_EAST;
    case detail::FrameHit::resize_south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case detail::FrameHit::resize_south: return GDK_WINDOW_EDGE_SOUTH;
    default: return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  GtkWindow* window = self->window();
  if (!window || !self->drag_band() || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS) return FALSE;

  // Position within the web view, from the pointer's place on the screen.
  GdkWindow* native = gtk_widget_get_window(widget);
  gint origin_x = 0, origin_y = 0;
  if (native) gdk_window_get_origin(native, &origin_x, &origin_y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  if (native && !gtk_widget_get_has_window(widget)) {
    origin_x += allocation.x;
    origin_y += allocation.y;
  }
  const double x = event->x_root - origin_x;
  const double y = event->y_root - origin_y;

  detail::FrameGeometry frame;
  frame.width = allocation.width;
  frame.height = allocation.height;
  frame.zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
  frame.resizable = self->resizable();
  frame.maximized = gtk_window_is_maximized(window) != FALSE;
  GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(window));
  frame.fullscreen =
      toplevel != nullptr && (gdk_window_get_state(toplevel) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  const detail::FrameHit hit = detail::frame_hit(x, y, frame, *self->drag_band());
  if (hit == detail::FrameHit::page) {
    const auto button = detail::band_button(x, y, frame, *self->drag_band());
    if (!button) return FALSE;
    // Taken here, by the pointer's place: no listener or element of the
    // page can keep the press from the window. The second press of a
    // double click, and a press right after one that acted, act once.
    self->band_press_taken() = true;
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    auto& last = self->last_band_press();
    if (last && event->time - *last < band_double_press_ms) return TRUE;
    last = event->time;
    if (WindowSink* sink = self->link()->sink) sink->band_button_pressed(*button);
    return TRUE;
  }

  const gint root_x = static_cast<gint>(event->x_root);
  const gint root_y = static_cast<gint>(event->y_root);
  if (hit == detail::FrameHit::move) {
    if (event->type == GDK_2BUTTON_PRESS) {
      self->pending_move().reset();
      if (frame.maximized)
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
    } else {
      // The move starts once the pointer travels: a move grab taken at the
      // press would swallow the second click of a double click.
      self->pending_move() = PendingMove{event->x, event->y, root_x, root_y, event->button};
    }
    return TRUE;
  }
  if (event->type == GDK_BUTTON_PRESS)
    gtk_window_begin_resize_drag(window, to_edge(hit), static_cast<gint>(event->button), root_x,
                                 root_y, event->time);
  return TRUE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  auto& pending = self->pending_move();
  if (!pending || !self->window()) return FALSE;
  // Copied because pending refers to the window's own optional, which is emptied before the values
  // are used.
  const PendingMove start = *pending;
  // Until the threshold is passed, motion is kept from the page and the move stays pending. With a
  // threshold of 8, a press at x 100 still waits at 108 and moves at 109.
  if (!gtk_drag_check_threshold(widget, static_cast<gint>(start.x), static_cast<gint>(start.y),
                                static_cast<gint>(event->x), static_cast<gint>(event->y)))
    return TRUE;
  pending.reset();
  gtk_window_begin_move_drag(self->window(), static_cast<gint>(start.button), start.root_x,
                             start.root_y, event->time);
  return TRUE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  if (self->band_press_taken()) {
    self->band_press_taken() = false;
    return TRUE;  // the page never saw the press
  }
  if (!self->pending_move()) return FALSE;
  self->pending_move().reset();  // the press was ours, so is its release
  return TRUE;
}

}  // namespace

// The handlers keep a bare pointer to the window, so it must stay valid for as long as the view
// can emit these signals.
void connect_frame_drag(GtkNativeWindow& window) {
  GtkWidget* view = GTK_WIDGET(window.view());
  gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_POINTER_MOTION_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &window);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), &window);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &window);
}

}  // namespace fw::gtk
