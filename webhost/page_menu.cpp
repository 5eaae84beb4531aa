#include "webhost/page_menu.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "framework/i18n.h"

namespace webhost {
namespace {

constexpr std::array<std::string_view, 9> dropped_actions = {
    "open-link-in-new-window",  "open-image-in-new-window", "open-frame-in-new-window",
    "open-video-in-new-window", "open-audio-in-new-window", "download-link",
    "download-video",           "download-audio",           "inspect-element",
};

constexpr const char* fallback_language = "en_US";

bool dropped(const fw::ContextMenuEntry& entry) {
  return std::find(dropped_actions.begin(), dropped_actions.end(), entry.action) !=
         dropped_actions.end();
}

}  // namespace

void fit_page_menu(std::vector<fw::ContextMenuEntry>& entries) {
  std::vector<fw::ContextMenuEntry> kept;
  for (auto& entry : entries) {
    if (dropped(entry)) continue;
    if (entry.action == "separator" && (kept.empty() || kept.back().action == "separator")) continue;
    if (entry.action == "download-image") entry.label = _("Save Image");
    kept.push_back(std::move(entry));
  }
  while (!kept.empty() && kept.back().action == "separator") kept.pop_back();
  entries = std::move(kept);
}

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> languages;
  for (const auto& name : locale_names) {
    // "de_DE.UTF-8@euro" names the same language as "de_DE".
    const std::string language = name.substr(0, name.find_first_of(".@"));
    // GLib's list includes "C" as the default locale; if it were kept, the fallback below would
    // not be reached.
    if (language.empty() || language == "C" || language == "POSIX") continue;
    // The search keeps first-seen order: de_DE.UTF-8, de_DE, de, C gives de_DE, de.
    if (std::find(languages.begin(), languages.end(), language) == languages.end())
      languages.push_back(language);
  }
  if (languages.empty()) languages.emplace_back(fallback_language);
  return languages;
}

std::vector<std::string> desktop_spelling_languages() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name)
    names.emplace_back(*name);
  return spelling_languages(names);
}

}  // namespace webhost
