#include "webhost/load_recovery.h"

#include <glib.h>

#include <algorithm>

#include "framework/i18n.h"
#include "webhost/service_region.h"
#include "webhost/url_parts.h"

namespace webhost {
namespace {

constexpr std::string_view offline_page = "lumenbox://localhost/offline.html";
constexpr std::chrono::milliseconds first_pause{2000};
constexpr std::chrono::milliseconds longest_pause{60000};
constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t largest_limit_mib = 2048;

bool is_web_url(std::string_view url) {
  const std::string text(url);
  const char* scheme = g_uri_peek_scheme(text.c_str());
  if (scheme == nullptr) return false;
  const std::string_view name(scheme);
  return name == "http" || name == "https";
}

// Host and path name the page; the query and the fragment only its state.
bool same_page(std::string_view a, std::string_view b) {
  auto host_a = url_host(a), host_b = url_host(b);
  auto path_a = url_encoded_path(a), path_b = url_encoded_path(b);
  if (!host_a || !host_b || !path_a || !path_b) return false;
  return host_lookup_form(*host_a) == host_lookup_form(*host_b) && *path_a == *path_b;
}

}  // namespace

std::string_view offline_reason_text(OfflineReason reason) {
  switch (reason) {
    case OfflineReason::no_connection:
      return N_("No internet connection");
    case OfflineReason::unreachable:
      return N_("The service could not be reached");
    case OfflineReason::untrusted:
      return N_("The service's certificate is not trusted");
    case OfflineReason::page_stopped:
      return N_("The page stopped working");
  }
  return {};
}

std::optional<OfflineReason> offline_reason_for(const fw::LoadFailure& failure,
                                                std::string_view home_url, bool network_available) {
  if (!is_web_url(failure.url)) return std::nullopt;
  using Kind = fw::LoadFailure::Kind;
  switch (failure.kind) {
    case Kind::untrusted:
      return OfflineReason::untrusted;
    case Kind::server_error:
      if (!same_page(failure.url, home_url)) return std::nullopt;
      return OfflineReason::unreachable;
    case Kind::name_not_resolved:
      return OfflineReason::no_connection;
    case Kind::unreachable:
    case Kind::other:
      // The same failure reads differently by network state: the service is blamed only while a
      // network is there.
      return network_available ? OfflineReason::unreachable : OfflineReason::no_connection;
  }
  return std::nullopt;
}

std::string retry_target(std::string_view failed_url, std::string_view home_url) {
  if (is_web_url(failed_url)) {
    if (auto host = url_host(failed_url); host && canonical_service_host(*host))
      return std::string(failed_url);
  }
  return std::string(home_url);
}

std::chrono::milliseconds retry_pause(unsigned attempt) {
  // Past 5 doublings the pause is at its longest already.
  const unsigned doublings = std::min(attempt, 5u);
  // Attempts 0 to 4 wait 2, 4, 8, 16 and 32 s; attempt 5 would be 64 s and is cut to 60. Capping
  // the doublings also keeps the shift in range however long the retries go on.
  return std::min(first_pause * (1u << doublings), longest_pause);
}

bool retries_by_itself(OfflineReason reason) { return reason != OfflineReason::page_stopped; }

std::string_view offline_action_label(OfflineReason reason) {
  return reason == OfflineReason::page_stopped ? N_("Reload") : N_("Retry");
}

std::string offline_page_url(OfflineReason reason, std::string_view target) {
  std::string url(offline_page);
  url += "?reason=" + url_escaped(fw::translated(offline_reason_text(reason)));
  url += "&action=" + url_escaped(fw::translated(offline_action_label(reason)));
  url += "&target=" + url_escaped(target);
  url += "&lang=" + url_escaped(fw::text_language());
  if (retries_by_itself(reason))
    url += "&auto=1&hint=" + url_escaped(_("Lumenbox tries again by itself."));
  return url;
}

bool is_offline_page(std::string_view url) {
  // The prefix must end the address or be followed by "?", so a longer file name does not match.
  return url.substr(0, offline_page.size()) == offline_page &&
         (url.size() == offline_page.size() || url[offline_page.size()] == '?');
}

bool reload_after_death(ProcessDeaths& deaths, std::chrono::steady_clock::time_point now) {
  // Times are added in order, so the oldest is in front. Deaths at 0, 30 and 59 s give up on the
  // third; at 0, 30 and 60 s the first has just expired and the page is loaded again.
  while (!deaths.times.empty() && now - deaths.times.front() >= death_window)
    deaths.times.pop_front();
  deaths.times.push_back(now);
  return deaths.times.size() < deaths_before_giving_up;
}

std::uint64_t web_process_memory_limit_mib(std::uint64_t machine_bytes) {
  // 4 GiB of memory gives 1024; 16 GiB would give 4096 and is held to 2048.
  return std::min(largest_limit_mib, machine_bytes / 4 / mib);
}

}  // namespace webhost
