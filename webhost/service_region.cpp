/*
 * Matches a host against the service's two web hosts, and moves URLs onto another host.
 */
#include "webhost/service_region.h"

#include "webhost/service_hosts.h"
#include "webhost/url_parts.h"

namespace webhost {

std::optional<std::string_view> canonical_service_host(std::string_view host) {
  const std::string name = host_lookup_form(host);
  if (name.empty()) return std::nullopt;
  if (name == global_web_host || name == global_web_host_bare) return global_web_host;
  if (name == china_web_host || name == china_web_host_bare) return china_web_host;
  return std::nullopt;
}

std::optional<std::string> with_host(std::string_view url, std::string_view host) {
  return url_with_host(url, host);
}

}  // namespace webhost
