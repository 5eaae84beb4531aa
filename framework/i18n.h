#pragma once
// The program's own texts in the user's language, through gettext. Every
// text a user sees is written in English in the code and wrapped where it is
// shown: _("Quit"); a text kept before it is shown is marked N_("…") and
// handed to translated() when it is. Where a number is shown, choose the
// form with ngettext("{n} file", "{n} files", n), then fill in the number.
// Texts with parts filled in name them: fill(_("Show {name}"), "name", name).
// The catalogues live in po/ (HACKING.md tells how to add a text).
#include <glib/gi18n.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace fw {

// Takes the user's locale and binds `domain` to its catalogues: those beside
// the program (<prefix>/share/locale next to <prefix>/bin), else `installed`.
// Call once at the program's start, before any text is translated.
void start_translations(const char* domain, const std::filesystem::path& installed);

// The user's form of a text marked with N_().
std::string translated(std::string_view text);

// The language the texts are shown in, as its catalogue names it ("de",
// "pt_BR"); "en" where they are the English ones of the code. Pages that
// show them say it, so a screen reader reads them in the right voice.
std::string text_language();

// `text` with each "{name}" in it replaced by `value`.
std::string fill(std::string text, std::string_view name, std::string_view value);

}  // namespace fw
