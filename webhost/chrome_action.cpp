/*
 * Translates between window actions and their names, and picks the action out of a navigation's
 * path. Both directions scan one table, so they cannot disagree.
 */
#include "webhost/chrome_action.h"

#include <array>
#include <string>
#include <utility>

#include "webhost/url_parts.h"

namespace webhost {
namespace {

// An action without a row here gets an empty name and is not recognised in a URL.
constexpr std::array<std::pair<ChromeAction, std::string_view>, 4> action_names = {{
    {ChromeAction::close, "close"},
    {ChromeAction::refresh, "refresh"},
    {ChromeAction::minimize, "minimize"},
    {ChromeAction::maximize, "maximize"},
}};

}  // namespace

std::string_view chrome_action_name(ChromeAction action) {
  for (const auto& [candidate, name] : action_names) {
    if (candidate == action) return name;
  }
  return {};
}

std::optional<ChromeAction> chrome_action_named(std::string_view name) {
  for (const auto& [action, candidate] : action_names) {
    if (candidate == name) return action;
  }
  return std::nullopt;
}

std::optional<ChromeAction> parse_chrome_action(std::string_view url) {
  const std::optional<std::string> path = url_encoded_path(url);
  if (!path) return std::nullopt;
  const std::size_t marker = path->find(chrome_path);
  if (marker == std::string::npos) return std::nullopt;

  const std::string_view rest = std::string_view(*path).substr(marker + chrome_path.size());
  // "close/x" is cut to "close"; without a slash, find gives npos and substr keeps the whole rest.
  return chrome_action_named(rest.substr(0, rest.find('/')));
}

}  // namespace webhost
