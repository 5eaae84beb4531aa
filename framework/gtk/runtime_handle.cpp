// The GTK runtime handed out as a handle, so the program above framework/
// never sees the runtime interface.
#include <memory>

#include "framework/gtk/gtk_runtime.h"
#include "framework/runtime.h"

namespace fw::gtk {

// Made in gtk_runtime.cpp, which knows the runtime's class.
std::unique_ptr<Runtime> make_runtime();

RuntimePtr new_runtime() { return make_runtime(); }

}  // namespace fw::gtk
