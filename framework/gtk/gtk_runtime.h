#pragma once
// The runtime over GTK 3 and WebKitGTK 4.1. The only header of framework/gtk/
// for use outside it; it shows no GTK type.
#include <memory>

#include "framework/runtime.h"

namespace fw::gtk {

std::unique_ptr<Runtime> make_runtime();

}  // namespace fw::gtk
