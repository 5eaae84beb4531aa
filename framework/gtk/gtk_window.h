#pragma once
// A toplevel GTK window holding one WebKit web view.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "framework/runtime.h"

namespace fw::gtk {

Result<std::unique_ptr<NativeWindow>> create_gtk_window(GtkApplication* application,
                                                        const std::string& resource_root,
                                                        const WindowOptions& options,
                                                        WindowSink& sink);

}  // namespace fw::gtk
