/*
 * Answers two yes-or-no questions about addresses by their host and path alone, keeping no state.
 * An address whose host cannot be read gets false from both.
 */
#include "webhost/sign_in_rules.h"

#include <algorithm>
#include <optional>
#include <string>

#include "webhost/service_hosts.h"
#include "webhost/service_region.h"
#include "webhost/url_parts.h"

namespace webhost {
namespace {

bool is_on_service_host(std::string_view url) {
  const std::optional<std::string> host = url_host(url);
  return host && canonical_service_host(*host);
}

// The path with every trailing "/" removed is empty.
bool is_root_path(std::string_view url) {
  const std::optional<std::string> path = url_encoded_path(url);
  return path && path->find_first_not_of('/') == std::string::npos;
}

}  // namespace

bool is_allowed_sign_in_host(std::string_view url) {
  const std::optional<std::string> host = url_host(url);
  if (!host) return false;
  const std::string name = host_lookup_form(*host);
  // A host made only of dots is empty once they are stripped.
  if (name.empty()) return false;
  return std::find(sign_in_hosts.begin(), sign_in_hosts.end(), name) != sign_in_hosts.end();
}

bool is_return_to_service_root(std::string_view target, std::string_view home) {
  // A home that is itself the root is ruled out, since arriving there would otherwise count as a
  // return.
  if (!is_on_service_host(home) || is_root_path(home)) return false;
  return is_on_service_host(target) && is_root_path(target);
}

}  // namespace webhost
