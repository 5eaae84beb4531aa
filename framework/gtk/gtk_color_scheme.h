#pragma once
// The toolkit's theme settings, which WebKitGTK reads for pages'
// `prefers-color-scheme` and follows at once when they change. Main thread.
#include "framework/appearance.h"

namespace fw::gtk {

ToolkitTheme read_toolkit_theme();
void set_toolkit_theme(const ToolkitTheme& theme);

}  // namespace fw::gtk
