// The window's own drawing of the first page's look, from its first frame
// until the web view has that page on screen: GTK draws it alone while the
// engine is made (after the window's first frame), then over the view until
// the engine's first paint of a loaded page, before which the view would
// show nothing.
#include <cstdio>

#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {
namespace {

// The load's end is not yet the page on screen: the engine paints it some
// frames later, and until then the view would show white. The page has been
// painted once it has run two animation frames (the first lays it out, the
// second comes after that layout's paint); the window then draws the page on
// its next frame or so. Only the answer's arrival counts: its value is a
// function, which the engine cannot hand over, so this process never starts
// the JavaScript machinery to read one (see run_script_for_effect).
constexpr const char* painted_check =
    "await new Promise(function (done) {"
    " requestAnimationFrame(function () { requestAnimationFrame(done); }); });"
    " return function () {};";
constexpr int frames_before_uncovering = 2;
// Should the page never answer (a web process that hangs), the look goes
// anyway rather than stay over a live page.
constexpr guint uncover_anyway_ms = 3000;
constexpr const char* uncovering_key = "uncovering";

gboolean on_tick(GtkWidget* label, GdkFrameClock*, gpointer frames_left) {
  if (--*static_cast<int*>(frames_left) > 0) return G_SOURCE_CONTINUE;
  gtk_widget_destroy(label);
  return G_SOURCE_REMOVE;
}

// Once, from whichever comes first: the page's answer or the time limit.
void uncover(GtkWidget* label) {
  if (gtk_widget_get_parent(label) == nullptr || g_object_get_data(G_OBJECT(label), uncovering_key)) return;
  // A window not on screen has no frames to wait for (and, shown again later,
  // would bring the look back for a moment).
  if (!gtk_widget_get_mapped(label)) {
    gtk_widget_destroy(label);
    return;
  }
  g_object_set_data(G_OBJECT(label), uncovering_key, GINT_TO_POINTER(1));
  gtk_widget_add_tick_callback(label, on_tick, new int(frames_before_uncovering),
                               [](gpointer frames_left) { delete static_cast<int*>(frames_left); });
}

void on_painted(GObject* view, GAsyncResult* result, gpointer label) {
  // The answer is always an error (a value that cannot be handed over), as is
  // the page going or the web process ending: either way the look goes, and the
  // view then shows what the engine has, as it would without the look.
  const GObjectPtr<GtkWidget> held = adopt(GTK_WIDGET(label));  // the reference the call was given
  GErrorOut error;
  const GObjectPtr<JSCValue> value =
      adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  uncover(held.get());
}

constexpr const char* load_failed_key = "load-failed";

gboolean mark_load_failed(gpointer label) {
  g_object_set_data(G_OBJECT(label), load_failed_key, GINT_TO_POINTER(1));
  return FALSE;  // the window's own handlers still see the failure
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer label) {
  return mark_load_failed(label);
}

gboolean on_tls_failed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer label) {
  return mark_load_failed(label);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer label) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), label);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_failed), label);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_tls_failed), label);
  // A hidden window has nothing to wait for. A failed load has no page of its
  // own to wait for; the look goes after frames, as it always did. (Asking
  // the view the failure left for its frames kept the program's offline page
  // from ever showing after a TLS failure.)
  if (!gtk_widget_get_mapped(GTK_WIDGET(label)) || g_object_get_data(G_OBJECT(label), load_failed_key)) {
    uncover(GTK_WIDGET(label));
    return;
  }
  // In the page's own world: a world of its own would cost the page's process
  // a second set of script globals, and a page that hinders the check only
  // uncovers itself sooner.
  webkit_web_view_call_async_javascript_function(view, painted_check, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_painted, g_object_ref(label));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, uncover_anyway_ms,
      [](gpointer label) -> gboolean {
        uncover(GTK_WIDGET(label));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(label), g_object_unref);
}

constexpr const char* look_key = "first-frame-look";

// A second call replaces the look of the first (the scheme became known).
void style(GtkWidget* label, const FirstFrame& frame) {
  char css[256];
  std::snprintf(css, sizeof css,
                "label { background-color: rgba(%u,%u,%u,%.4f); color: rgba(%u,%u,%u,%.4f);"
                " font-family: system-ui, sans-serif; font-size: 16px; }",
                unsigned{frame.background.red}, unsigned{frame.background.green},
                unsigned{frame.background.blue}, frame.background.alpha / 255.0,
                unsigned{frame.foreground.red}, unsigned{frame.foreground.green},
                unsigned{frame.foreground.blue}, frame.foreground.alpha / 255.0);
  auto provider = adopt(gtk_css_provider_new());
  if (!gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr)) return;
  GtkStyleContext* context = gtk_widget_get_style_context(label);
  if (auto* old = static_cast<GtkStyleProvider*>(g_object_get_data(G_OBJECT(label), look_key)))
    gtk_style_context_remove_provider(context, old);
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(label), look_key, provider.release(), g_object_unref);
}

void find_look(GtkWidget* widget, gpointer found) {
  if (GTK_IS_LABEL(widget)) *static_cast<GtkWidget**>(found) = widget;
}

GtkWidget* look_label(const FirstFrame& frame) {
  GtkWidget* label = gtk_label_new(frame.text.c_str());
  style(label, frame);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_widget_set_vexpand(label, TRUE);
  gtk_widget_show(label);
  return label;
}

}  // namespace

GtkWidget* with_first_frame(WebKitWebView* view, const FirstFrame& frame) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  GtkWidget* label = look_label(frame);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label);
  // Presses and the pointer reach the view beneath, as they will once it is uncovered.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), label, TRUE);
  gtk_widget_show(overlay);
  // Gone with the label, should the window go before its page loaded.
  g_signal_connect_object(view, "load-changed", G_CALLBACK(on_load_changed), label, G_CONNECT_DEFAULT);
  g_signal_connect_object(view, "load-failed", G_CALLBACK(on_load_failed), label, G_CONNECT_DEFAULT);
  g_signal_connect_object(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), label, G_CONNECT_DEFAULT);
  return overlay;
}

bool restyle_first_frame(GtkWidget* window_child, const FirstFrame& frame) {
  // The look alone (before the engine exists) or over the view.
  GtkWidget* label = GTK_IS_LABEL(window_child) ? window_child : nullptr;
  if (label == nullptr && GTK_IS_OVERLAY(window_child))
    gtk_container_forall(GTK_CONTAINER(window_child), find_look, &label);
  if (label == nullptr) return false;
  gtk_label_set_text(GTK_LABEL(label), frame.text.c_str());
  style(label, frame);
  return true;
}

GtkWidget* first_frame_alone(const FirstFrame& frame) { return look_label(frame); }

}  // namespace fw::gtk
