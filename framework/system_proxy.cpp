#include "framework/system_proxy.h"

#include <gio/gio.h>

namespace fw {

Result<std::vector<std::string>> system_proxies_for(const std::string& url) {
  // The process-wide default, shared with everything else in the process.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (proxies == nullptr) return fail("proxy", error != nullptr ? error->message : "no answer");
  std::vector<std::string> found;
  for (gchar** proxy = proxies; *proxy != nullptr; ++proxy) found.emplace_back(*proxy);
  return found;
}

}  // namespace fw
