#pragma once
// The page's context menu as an app window has it, and the languages its
// text fields are spell-checked in.
#include <string>
#include <vector>

#include "framework/window.h"

namespace webhost {

// Keeps what makes sense on photos and text here (copy, paste, copy image,
// copy link, save image, spelling suggestions, …) and drops the browser's
// entries that lead nowhere in a window of its own: new windows, the
// duplicate downloads, the inspector. "Save Image" saves like any download.
// Separators never lead, trail or double.
void fit_page_menu(std::vector<fw::ContextMenuEntry>& entries);

// The desktop's languages, as the locale names them (most wanted first, as
// g_get_language_names gives them), in the form the spelling dictionaries
// use ("de_DE", "de"); English when the locale names none.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

// The same for the desktop this program runs on.
std::vector<std::string> desktop_spelling_languages();

}  // namespace webhost
