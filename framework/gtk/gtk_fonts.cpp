#include "framework/gtk/gtk_fonts.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

#include "framework/worker_thread.h"

namespace fw::gtk {

// The window's first frame draws the loading look's line: laying it out has
// the text renderer load the font configuration (its files and every font
// cache), several milliseconds in which the main thread only waits. Started
// as the toolkit starts, the load runs while GTK connects to the display and
// reads its theme; the renderer's own load then finds it done. Fontconfig is
// safe to call from any thread; should two loads overlap, one is dropped.
void load_fonts_ahead() {
  static std::once_flag once;
  std::call_once(once, [] { (void)start_worker("font-config", [] { FcInit(); }); });
}

}  // namespace fw::gtk
