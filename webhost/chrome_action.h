#pragma once
// The window actions the in-page title bar asks for by navigating to
// "/__icloud_win_chrome__/{action}" on the page's own origin.
#include <optional>
#include <string_view>

namespace webhost {

enum class ChromeAction { close, refresh, minimize, maximize };

inline constexpr std::string_view chrome_path = "/__icloud_win_chrome__/";

// The action's name as the page writes it: "close", "refresh", ...
std::string_view chrome_action_name(ChromeAction action);

// The action of a name as the title bar posts it; nothing for any other text.
std::optional<ChromeAction> chrome_action_named(std::string_view name);

// The action a navigation to `url` names, if any. Only the path counts:
// scheme, host, port, query and fragment are not looked at.
std::optional<ChromeAction> parse_chrome_action(std::string_view url);

}  // namespace webhost
