#pragma once
// Gives a list of cookies to the engine's cookie store, one after the other.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/browser_cookie.h"
#include "framework/window.h"

namespace fw {

struct ApplyReport {
  std::size_t accepted = 0;
  // One text per refused cookie, in list order: "{cookie name}: {error}".
  std::vector<std::string> failures;
};

// Main thread. Each cookie goes to the store once the one before it was
// answered, so a later cookie of the same name wins. `done` runs once, after
// the last answer (at once for an empty list); the run keeps `manager` alive.
void apply_cookies(std::shared_ptr<CookieManager> manager, std::vector<BrowserCookie> cookies,
                   std::function<void(ApplyReport)> done);

}  // namespace fw
