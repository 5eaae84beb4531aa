#pragma once
// The desktop's answer to "which proxy for this URL?" in libcurl's terms.
#include <string>
#include <vector>

#include "framework/result.h"

namespace traybase::updater {

struct CurlProxy {
  bool direct = false;  // no proxy at all, whatever the environment says
  std::string proxy;    // otherwise CURLOPT_PROXY: scheme, host, port (and credentials, if any)
};

// The first of `proxies` (URIs as fw::system_proxies_for gives them) that
// libcurl can use; an error naming the kinds offered when none is.
fw::Result<CurlProxy> curl_proxy_from(const std::vector<std::string>& proxies);

}  // namespace traybase::updater
