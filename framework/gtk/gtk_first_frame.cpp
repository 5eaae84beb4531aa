// The window's own drawing of the first page's look, from its first frame
// until the web view has that page on screen: the engine's processes start
// after the window maps, and until their first paint the view would show
// nothing.
#include <cstdio>

#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {
namespace {

// Frames to wait after the page's load before uncovering it: the view's
// first paint of the page comes with the next frame or so.
constexpr int frames_before_uncovering = 2;

gboolean on_tick(GtkWidget* label, GdkFrameClock*, gpointer frames_left) {
  if (--*static_cast<int*>(frames_left) > 0) return G_SOURCE_CONTINUE;
  gtk_widget_destroy(label);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer label) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), label);
  // A window not on screen has no frames to wait for.
  if (!gtk_widget_get_mapped(GTK_WIDGET(label))) {
    gtk_widget_destroy(GTK_WIDGET(label));
    return;
  }
  gtk_widget_add_tick_callback(GTK_WIDGET(label), on_tick, new int(frames_before_uncovering),
                               [](gpointer frames_left) { delete static_cast<int*>(frames_left); });
}

void style(GtkWidget* label, const FirstFrame& frame) {
  char css[256];
  std::snprintf(css, sizeof css,
                "label { background-color: rgba(%u,%u,%u,%.4f); color: rgba(%u,%u,%u,%.4f);"
                " font-family: system-ui, sans-serif; font-size: 16px; }",
                unsigned{frame.background.red}, unsigned{frame.background.green},
                unsigned{frame.background.blue}, frame.background.alpha / 255.0,
                unsigned{frame.foreground.red}, unsigned{frame.foreground.green},
                unsigned{frame.foreground.blue}, frame.foreground.alpha / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css, -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

GtkWidget* with_first_frame(WebKitWebView* view, const FirstFrame& frame) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  GtkWidget* label = gtk_label_new(frame.text.c_str());
  style(label, frame);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_widget_set_vexpand(label, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label);
  // Presses and the pointer reach the view beneath, as they will once it is uncovered.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), label, TRUE);
  gtk_widget_show(label);
  gtk_widget_show(overlay);
  // Gone with the label, should the window go before its page loaded.
  g_signal_connect_object(view, "load-changed", G_CALLBACK(on_load_changed), label, G_CONNECT_DEFAULT);
  return overlay;
}

}  // namespace fw::gtk
