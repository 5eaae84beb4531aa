#include "framework/appearance.h"

namespace fw {
namespace {

constexpr std::string_view dark_suffix = "-dark";

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

ColorScheme portal_color_scheme(std::optional<std::uint32_t> value) {
  if (value == 1u) return ColorScheme::dark;
  if (value == 2u) return ColorScheme::light;
  return ColorScheme::no_preference;
}

bool portal_high_contrast(std::optional<std::uint32_t> value) { return value == 1u; }

ColorScheme toolkit_color_scheme(const ToolkitTheme& theme, std::string_view gtk_theme_env) {
  if (theme.prefer_dark || ends_with(theme.theme_name, dark_suffix) || ends_with(gtk_theme_env, ":dark"))
    return ColorScheme::dark;
  return ColorScheme::no_preference;
}

ToolkitTheme toolkit_theme_for(ColorScheme scheme, const ToolkitTheme& own) {
  ToolkitTheme theme = own;
  switch (scheme) {
    case ColorScheme::no_preference: break;
    case ColorScheme::dark: theme.prefer_dark = true; break;
    case ColorScheme::light:
      theme.prefer_dark = false;
      if (ends_with(theme.theme_name, dark_suffix))
        theme.theme_name.resize(theme.theme_name.size() - dark_suffix.size());
      break;
  }
  return theme;
}

std::string_view color_scheme_name(ColorScheme scheme) {
  switch (scheme) {
    case ColorScheme::dark: return "dark";
    case ColorScheme::light: return "light";
    case ColorScheme::no_preference: break;
  }
  return "no-preference";
}

std::optional<ColorScheme> color_scheme_named(std::string_view name) {
  for (ColorScheme scheme : {ColorScheme::no_preference, ColorScheme::dark, ColorScheme::light})
    if (color_scheme_name(scheme) == name) return scheme;
  return std::nullopt;
}

}  // namespace fw
