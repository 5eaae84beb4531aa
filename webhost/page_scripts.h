#pragma once
// The three scripts that dress the service's pages as a desktop window: the
// font mapping, the hidden service toolbar and the in-page title bar. Their
// texts are compiled into the program and read once.
#include <string>
#include <vector>

#include "framework/window.h"

namespace webhost {

// The title bar runs in a script world of its own: the page's scripts can
// neither reach its channel nor run in its place.
inline constexpr const char* window_chrome_world = "lumenbox-window-chrome";
// The channel its presses arrive on (window.webkit.messageHandlers.windowChrome).
inline constexpr const char* window_chrome_channel = "windowChrome";

const std::string& FONT_FIX_SCRIPT();
const std::string& TOOLBAR_HIDE_SCRIPT();
// Its labels in the user's language come first in its text, as
// window.__icloudWinChromeTexts (keys "window" and the buttons' actions).
const std::string& WINDOW_CHROME_SCRIPT();
// Run on the user's wish (F11): the whole page into full screen or out again.
const std::string& FULLSCREEN_TOGGLE_SCRIPT();
// Run on the user's wish (F6): the keyboard focus into the title bar or back
// to the page, in the title bar's world.
const std::string& TITLE_BAR_FOCUS_SCRIPT();
// A user style sheet: the page in full screen shows no title bar.
const std::string& FULLSCREEN_STYLE();
// A user style sheet for a desktop set to high contrast: the title bar and
// the program's own pages in plain black and white. The engine does not pass
// the desktop's contrast to pages.
const std::string& HIGH_CONTRAST_STYLE();

// As the window registers them at creation: fonts and toolbar in every frame,
// the title bar in the top frame only.
std::vector<fw::InitScript> page_init_scripts();

// Runs the three again in the top-level document, in order; a failed one does
// not keep the next from running.
void evaluate_page_scripts(fw::Window& window);

}  // namespace webhost
