#pragma once
// The desktop's colour scheme and contrast: what the user chose, how the
// desktop's settings and the toolkit's own say it, and what the toolkit is
// set to so that pages' `prefers-color-scheme` follows. The watch of the
// desktop's setting lives in framework/dbus/ (the Settings portal).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

class AppHandle;

enum class ColorScheme { no_preference, dark, light };

struct Appearance {
  ColorScheme scheme = ColorScheme::no_preference;
  bool high_contrast = false;
  bool operator==(const Appearance&) const = default;
};

// The portal's "org.freedesktop.appearance" values: "color-scheme" 0 none,
// 1 dark, 2 light; "contrast" 0 normal, 1 higher. Unknown values, and
// values that are absent, count as no preference.
ColorScheme portal_color_scheme(std::optional<std::uint32_t> value);
bool portal_high_contrast(std::optional<std::uint32_t> value);

// What the toolkit is set to. WebKitGTK takes a page's colour scheme from
// these two GTK settings (and from GTK_THEME, which nothing can change).
struct ToolkitTheme {
  bool prefer_dark = false;
  std::string theme_name;
  bool operator==(const ToolkitTheme&) const = default;
};

// The toolkit's own say, where no desktop setting answers: its dark
// preference, a theme whose name ends in "-dark", or GTK_THEME naming the
// ":dark" variant. Any other look is no preference.
ColorScheme toolkit_color_scheme(const ToolkitTheme& theme, std::string_view gtk_theme_env);

// The toolkit settings that show `scheme`, starting from the desktop's own
// (`own`, as the toolkit had them before the program changed anything): no
// preference keeps them; dark asks for the dark variant; light drops it,
// also from a "-dark" theme's name.
ToolkitTheme toolkit_theme_for(ColorScheme scheme, const ToolkitTheme& own);

// "dark", "light", "no-preference": the names kept in files.
std::string_view color_scheme_name(ColorScheme scheme);
std::optional<ColorScheme> color_scheme_named(std::string_view name);

// Reads the desktop's appearance from the Settings portal without waiting
// for it, and follows its changes for the rest of the run. `changed` runs on
// the main thread: once with the first answer, then at every change. Where
// no portal answers, the toolkit's own say is the answer (and it is not
// followed further). Implemented in framework/dbus/.
void watch_desktop_appearance(const AppHandle& app, std::function<void(const Appearance&)> changed);

}  // namespace fw
