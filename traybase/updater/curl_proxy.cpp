#include "traybase/updater/curl_proxy.h"

#include <glib.h>

namespace traybase::updater {
namespace {

std::string scheme_of(const std::string& uri) {
  const auto end = uri.find("://");
  if (end == std::string::npos) return "";
  std::string scheme = uri.substr(0, end);
  for (char& c : scheme) c = g_ascii_tolower(c);
  return scheme;
}

}  // namespace

fw::Result<CurlProxy> curl_proxy_from(const std::vector<std::string>& proxies) {
  std::string offered;
  for (const auto& uri : proxies) {
    const std::string scheme = scheme_of(uri);
    if (scheme == "direct") return CurlProxy{true, ""};
    if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a")
      return CurlProxy{false, uri};
    // GLib hands a SOCKS5 proxy the host name to resolve; libcurl does so
    // only under the name socks5h.
    if (scheme == "socks5") return CurlProxy{false, "socks5h" + uri.substr(scheme.size())};
    // Only the kind: the URI may carry the proxy's password.
    offered += (offered.empty() ? "" : ", ") + (scheme.empty() ? std::string("?") : scheme);
  }
  if (offered.empty()) return fw::fail("proxy", "the desktop named none");
  return fw::fail("proxy", "none the updater can use (" + offered + ")");
}

}  // namespace traybase::updater
