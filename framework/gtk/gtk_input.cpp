// Keys and wheel turns the application may take before the page sees them.
#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {

namespace {

KeyModifiers modifiers_of(guint state) {
  KeyModifiers modifiers;
  modifiers.shift = (state & GDK_SHIFT_MASK) != 0;
  modifiers.control = (state & GDK_CONTROL_MASK) != 0;
  modifiers.alt = (state & GDK_MOD1_MASK) != 0;
  modifiers.meta = (state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  return modifiers;
}

// Under a layout without Latin letters Ctrl+R still means Ctrl+R: such a key
// is named as the keyboard's first layout has it.
guint latin_keyval(GtkWidget* widget, const GdkEventKey* event) {
  if (gdk_keyval_to_unicode(event->keyval) < 0x80) return event->keyval;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
  guint keyval = 0;
  if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                          static_cast<GdkModifierType>(event->state), 0, &keyval,
                                          nullptr, nullptr, nullptr) &&
      gdk_keyval_to_unicode(keyval) < 0x80)
    return keyval;
  return event->keyval;
}

// Runs before the window hands the key to the web view.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  WindowSink* sink = self->sink();
  if (!sink) return FALSE;
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(latin_keyval(widget, event)));
  if (name == nullptr) return FALSE;
  KeyPress key{name, modifiers_of(event->state)};
  return sink->key_pressed(key) ? TRUE : FALSE;
}

// Runs before the web view scrolls its page.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  WindowSink* sink = self->sink();
  if (!sink) return FALSE;
  WheelTurn turn;
  turn.modifiers = modifiers_of(event->state);
  switch (event->direction) {
    case GDK_SCROLL_UP: turn.delta = -1; break;
    case GDK_SCROLL_DOWN: turn.delta = 1; break;
    case GDK_SCROLL_SMOOTH: turn.delta = event->delta_y; break;
    default: return FALSE;
  }
  if (turn.delta == 0) return FALSE;
  return sink->wheel_turned(turn) ? TRUE : FALSE;
}

}  // namespace

void connect_input(GtkNativeWindow& window) {
  g_signal_connect(window.window(), "key-press-event", G_CALLBACK(on_key_press), &window);
  GtkWidget* view = GTK_WIDGET(window.view());
  gtk_widget_add_events(view, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), &window);
}

}  // namespace fw::gtk
