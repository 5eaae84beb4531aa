#pragma once
// The runtime over GTK 3 and WebKitGTK 4.1. The only header of framework/gtk/
// for use above framework/: it hands the runtime out as a handle and shows
// neither a GTK type nor the runtime interface.
#include "framework/runtime_handle.h"

namespace fw::gtk {

// A new runtime, for Builder::build.
RuntimePtr new_runtime();

}  // namespace fw::gtk
