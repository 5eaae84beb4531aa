#include "webhost/home_url.h"

#include <cstdio>

#include "traybase/tray_base_state.h"
#include "webhost/service_region.h"
#include "webhost/url_parts.h"

namespace webhost {
namespace {

constexpr const char* preference_key = "icloudHost";

}  // namespace

std::string read_home_url(HomeUrl& home) {
  std::lock_guard guard(home.lock);
  return home.url;
}

void save_host_preference(const fw::AppHandle& app, std::string_view text) {
  auto host = canonical_service_host(text);
  if (!host) return;
  auto state = app.state<traybase::TrayBaseState>();
  if (!state) return;

  std::lock_guard guard(state->settings_lock);
  auto& extra = state->settings.extra;
  auto stored = extra.find(preference_key);
  if (stored != extra.end() && stored->second.is_string() &&
      stored->second.get_ref<const std::string&>() == *host) {
    return;
  }
  extra[preference_key] = std::string(*host);
  if (auto saved = traybase::save_settings(state->settings_path, state->settings); !saved) {
    std::fprintf(stderr, "[icloud] save host preference: %s\n", saved.error().c_str());
  }
}

void clear_host_preference(const fw::AppHandle& app) {
  auto state = app.state<traybase::TrayBaseState>();
  if (!state) return;

  std::lock_guard guard(state->settings_lock);
  if (state->settings.extra.erase(preference_key) == 0) return;
  if (auto saved = traybase::save_settings(state->settings_path, state->settings); !saved) {
    std::fprintf(stderr, "[icloud] clear host preference: %s\n", saved.error().c_str());
  }
}

void sync_home_host(const fw::AppHandle& app, HomeUrl& home, std::string_view text) {
  auto host = canonical_service_host(text);
  if (!host) return;
  save_host_preference(app, *host);

  std::lock_guard guard(home.lock);
  if (url_host(home.url) == *host) return;
  if (auto moved = with_host(home.url, *host)) home.url = std::move(*moved);
}

}  // namespace webhost
