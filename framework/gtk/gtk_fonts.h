#pragma once
// The font configuration, loaded ahead of the first text layout.

namespace fw::gtk {

// Starts loading the font configuration and the font caches on a worker
// thread (once a process), so that the toolkit's first text layout finds
// them loaded instead of waiting for them on the main thread.
void load_fonts_ahead();

}  // namespace fw::gtk
