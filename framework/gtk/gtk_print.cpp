// Printing the page through the desktop's print dialog. The dialog is modal
// and runs until the user closes it, so it opens from the main loop, after
// the call that asked for it has returned.
#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {
namespace {

struct PrintRequest {
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<GtkWindow> window;
};

gboolean run_print_dialog(gpointer data) {
  auto* request = static_cast<PrintRequest*>(data);
  // A window closed in the meantime has nothing left to print.
  if (gtk_widget_get_toplevel(GTK_WIDGET(request->view.get())) == GTK_WIDGET(request->window.get())) {
    auto operation = adopt(webkit_print_operation_new(request->view.get()));
    (void)webkit_print_operation_run_dialog(operation.get(), request->window.get());
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

Status GtkNativeWindow::print() {
  if (!view_ || !window_) return gone("print");
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_print_dialog,
                  new PrintRequest{retain(view_), retain(window_)},
                  [](gpointer data) { delete static_cast<PrintRequest*>(data); });
  return {};
}

}  // namespace fw::gtk
