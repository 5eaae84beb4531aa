#include "webhost/page_scripts.h"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include <string_view>

#include "framework/i18n.h"
#include "webhost/service_hosts.h"

extern "C" void lumenbox_page_scripts_register_resource(void);

namespace webhost {
namespace {

constexpr const char* scripts_prefix = "/com/lumenbox/desktop/photos/companion/scripts/";

struct PageScripts {
  std::string font_fix;
  std::string toolbar_hide;
  std::string window_chrome;
  std::string fullscreen_toggle;
  std::string fullscreen_style;
  std::string high_contrast_style;
  std::string title_bar_focus;
};

// Empty when the text is not compiled in: the page then simply stays undressed.
std::string read_script(const char* name) {
  GBytes* bytes = g_resources_lookup_data((std::string(scripts_prefix) + name).c_str(),
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Copied with an explicit size, because the data belongs to the GBytes and may go with the unref
  // below.
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

// Data only, ahead of the title bar's script: its labels in the user's language.
std::string window_chrome_texts() {
  const nlohmann::json texts = {{"window", _("Window")},     {"refresh", _("Refresh")},
                                {"minimize", _("Minimize")}, {"maximize", _("Maximize")},
                                {"restore", _("Restore")}, {"close", _("Close")}};
  return "window.__icloudWinChromeTexts = " + texts.dump() + ";\n";
}

// The title bar tells pages outside these domains apart; the list is the
// program's own, written into the script where it asks for it.
std::string with_home_domains(std::string script) {
  constexpr std::string_view marker = "/*home-domains*/[]";
  const auto at = script.find(marker);
  if (at == std::string::npos) return script;
  std::string list = "[";
  for (std::string_view domain : service_cookie_domains) {
    if (list.size() > 1) list += ",";
    list += "\"" + std::string(domain) + "\"";
  }
  list += "]";
  return script.replace(at, marker.size(), list);
}

const PageScripts& page_scripts() {
  static const PageScripts scripts = [] {
    lumenbox_page_scripts_register_resource();
    return PageScripts{read_script("font_fix.js"), read_script("toolbar_hide.js"),
                       with_home_domains(window_chrome_texts() + read_script("window_chrome.js")),
                       read_script("fullscreen_toggle.js"), read_script("fullscreen.css"),
                       read_script("high_contrast.css"), read_script("title_bar_focus.js")};
  }();
  return scripts;
}

}  // namespace

const std::string& FONT_FIX_SCRIPT() { return page_scripts().font_fix; }
const std::string& TOOLBAR_HIDE_SCRIPT() { return page_scripts().toolbar_hide; }
const std::string& WINDOW_CHROME_SCRIPT() { return page_scripts().window_chrome; }
const std::string& FULLSCREEN_TOGGLE_SCRIPT() { return page_scripts().fullscreen_toggle; }
const std::string& FULLSCREEN_STYLE() { return page_scripts().fullscreen_style; }
const std::string& HIGH_CONTRAST_STYLE() { return page_scripts().high_contrast_style; }
const std::string& TITLE_BAR_FOCUS_SCRIPT() { return page_scripts().title_bar_focus; }

std::vector<fw::InitScript> page_init_scripts() {
  // The title bar names the same script world here as in evaluate_page_scripts, so both ways of
  // running it meet in one world.
  return {{FONT_FIX_SCRIPT(), false, {}},
          {TOOLBAR_HIDE_SCRIPT(), false, {}},
          {WINDOW_CHROME_SCRIPT(), true, window_chrome_world}};
}

void evaluate_page_scripts(fw::Window& window) {
  // A page that refuses one still gets the others.
  (void)window.eval(FONT_FIX_SCRIPT());
  (void)window.eval(TOOLBAR_HIDE_SCRIPT());
  (void)window.eval(WINDOW_CHROME_SCRIPT(), window_chrome_world);
}

}  // namespace webhost
