#pragma once
// The desktop's proxy for one URL, as the web view's network stack also finds
// it: GLib's default proxy resolver (GNOME's or KDE's settings, the proxy
// environment variables, a PAC file), hosts the user excluded included. For
// requests the program makes itself, outside the web view.
#include <string>
#include <vector>

#include "framework/result.h"

namespace fw {

// The proxies to try for `url`, best first, as URIs: "http://host:port",
// "socks5://host:port", … and "direct://" for no proxy. Blocks (the answer
// may need a PAC file fetched and run): call it on a worker thread.
Result<std::vector<std::string>> system_proxies_for(const std::string& url);

}  // namespace fw
