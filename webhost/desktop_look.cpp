/*
 * Turns a colour scheme and a contrast flag into the main window's colours, loading frame and page
 * style sheets, and keeps the desktop's last reported appearance in the settings.
 * follow_desktop_appearance drives this: each report is applied to the app and its window, then
 * stored as JSON. stored_appearance reads that value back, falling back to the default appearance.
 */
#include "webhost/desktop_look.h"

#include "framework/appearance.h"
#include "framework/i18n.h"
#include "traybase/settings_store.h"
#include "traybase/settings.h"
#include "webhost/page_scripts.h"

namespace webhost {
namespace {

constexpr const char* loading_text = N_("Loading Lumenbox…");
constexpr fw::Rgba light_page{0xf5, 0xf5, 0xf7, 255};
constexpr fw::Rgba light_text{0x1d, 0x1d, 0x1f, 255};
constexpr fw::Rgba dark_page{0x1c, 0x1c, 0x1e, 255};
constexpr fw::Rgba dark_text{0xf5, 0xf5, 0xf7, 255};
constexpr fw::Rgba white{255, 255, 255, 255};
constexpr fw::Rgba black{0, 0, 0, 255};

bool dark(const fw::Appearance& appearance) { return appearance.scheme == fw::ColorScheme::dark; }

}  // namespace

nlohmann::json appearance_json(const fw::Appearance& appearance) {
  return {{"colorScheme", std::string(fw::color_scheme_name(appearance.scheme))},
          {"highContrast", appearance.high_contrast}};
}

// The scheme is required, the contrast optional: a known scheme with "highContrast": 1 still gives
// an appearance, with normal contrast, because 1 is not a boolean. The type checks come before
// get, which throws on a mismatch.
std::optional<fw::Appearance> appearance_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto scheme = value.find("colorScheme");
  if (scheme == value.end() || !scheme->is_string()) return std::nullopt;
  auto named = fw::color_scheme_named(scheme->get<std::string>());
  if (!named) return std::nullopt;
  fw::Appearance appearance{*named, false};
  auto contrast = value.find("highContrast");
  if (contrast != value.end() && contrast->is_boolean()) appearance.high_contrast = contrast->get<bool>();
  return appearance;
}

fw::FirstFrame loading_look(const fw::Appearance& appearance) {
  // Translated on each call, since the constant holds only the marked source text.
  const std::string text = fw::translated(loading_text);
  if (appearance.high_contrast) return dark(appearance) ? fw::FirstFrame{text, black, white}
                                                        : fw::FirstFrame{text, white, black};
  return dark(appearance) ? fw::FirstFrame{text, dark_page, dark_text}
                          : fw::FirstFrame{text, light_page, light_text};
}

fw::Rgba window_background(const fw::Appearance& appearance) {
  // A light window is white at either contrast, though the normal loading frame uses the slightly
  // grey light_page.
  if (!dark(appearance)) return white;
  return appearance.high_contrast ? black : dark_page;
}

std::vector<std::string> page_style_sheets(const fw::Appearance& appearance) {
  std::vector<std::string> sheets{FULLSCREEN_STYLE()};
  if (appearance.high_contrast) sheets.push_back(HIGH_CONTRAST_STYLE());
  return sheets;
}

fw::Appearance stored_appearance(const fw::AppHandle& app) {
  auto settings = traybase::settings_snapshot(app);
  if (!settings) return {};
  auto stored = settings->extra.find(appearance_key);
  if (stored == settings->extra.end()) return {};
  return appearance_from_json(stored->second).value_or(fw::Appearance{});
}

void apply_appearance(const fw::AppHandle& app, const fw::Appearance& appearance) {
  // Compared before set_appearance stores the new value; afterwards the two would match and the
  // style sheets would not be replaced.
  const bool changed = app.appearance() != appearance;
  app.set_appearance(appearance);
  auto window = app.window(traybase::default_main_window_label);
  // Without a window the app still keeps the new appearance.
  if (!window) return;
  (void)window->set_first_frame(loading_look(appearance));
  (void)window->set_background_color(window_background(appearance));
  (void)window->set_page_background_color(window_background(appearance));
  if (changed) (void)window->set_style_sheets(page_style_sheets(appearance));
}

void follow_desktop_appearance(const fw::AppHandle& app) {
  // The callback outlives this call, so it holds its own copy of the handle. Results of saving are
  // dropped: a failed write leaves the new look applied for this run.
  fw::watch_desktop_appearance(app, [app](const fw::Appearance& appearance) {
    apply_appearance(app, appearance);
    // Written only when it differs from what is kept; the default (no
    // preference, normal contrast) is the key's absence.
    if (appearance == fw::Appearance{}) {
      (void)traybase::erase_extra(app, appearance_key);
    } else {
      (void)traybase::set_extra_value(app, appearance_key, appearance_json(appearance));
    }
  });
}

}  // namespace webhost
