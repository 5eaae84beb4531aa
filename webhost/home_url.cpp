/*
 * Keeps the home address in step with the service host the user is on, both in memory and in the
 * stored settings. Text that canonical_service_host does not accept is dropped before either is
 * touched. A settings failure is only logged, so the address in memory still moves.
 */
#include "webhost/home_url.h"

#include <cstdio>
#include <string>

#include "traybase/settings_store.h"
#include "webhost/service_region.h"
#include "webhost/url_parts.h"

namespace webhost {
namespace {

constexpr const char* preference_key = "icloudHost";

// The system's own text of a "{step}: {error}" failure: the line names the
// step itself.
std::string system_text(const std::string& error) {
  // Cuts at the first separator only: "write: open: denied" gives "open: denied".
  const auto colon = error.find(": ");
  return colon == std::string::npos ? error : error.substr(colon + 2);
}

}  // namespace

std::string read_home_url(HomeUrl& home) {
  std::lock_guard guard(home.lock);
  return home.url;
}

void save_host_preference(const fw::AppHandle& app, std::string_view text) {
  auto host = canonical_service_host(text);
  if (!host) return;
  if (auto saved = traybase::set_extra_value(app, preference_key, std::string(*host)); !saved) {
    std::fprintf(stderr, "[icloud] save host preference: %s\n", system_text(saved.error()).c_str());
  }
}

void clear_host_preference(const fw::AppHandle& app) {
  if (auto saved = traybase::erase_extra(app, preference_key); !saved) {
    std::fprintf(stderr, "[icloud] clear host preference: %s\n",
                 system_text(saved.error()).c_str());
  }
}

void sync_home_host(const fw::AppHandle& app, HomeUrl& home, std::string_view text) {
  auto host = canonical_service_host(text);
  if (!host) return;
  save_host_preference(app, *host);

  // Taken after the settings write, so readers of the address do not wait for it.
  std::lock_guard guard(home.lock);
  if (url_host(home.url) == *host) return;
  // When no address can be built for the new host, the old one stays.
  if (auto moved = with_host(home.url, *host)) home.url = std::move(*moved);
}

}  // namespace webhost
