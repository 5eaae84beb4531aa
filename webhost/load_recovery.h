#pragma once
// The decisions that keep the main window useful when the service cannot be
// loaded or the engine's processes die: which failures get our own offline
// page and with which words, where its Retry goes, how long to wait before
// trying again by itself, and when a dying page stops being reloaded.
// Pure: no window, no clock of its own.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "framework/window.h"

namespace webhost {

enum class OfflineReason { no_connection, unreachable, untrusted, page_stopped };

// The one line the offline page says, in plain words.
std::string_view offline_reason_text(OfflineReason reason);

// Whether a failed load of the main frame gets the offline page, and why;
// nothing leaves the failure to the engine. Only web pages count; a 5xx
// answer only when it answers the start page (`home_url`, any query).
std::optional<OfflineReason> offline_reason_for(const fw::LoadFailure& failure,
                                                std::string_view home_url, bool network_available);

// Where Retry goes: the failed URL when it is on a service host, else home.
std::string retry_target(std::string_view failed_url, std::string_view home_url);

// The pause before automatic retry number `attempt` (0 first): about 2 s,
// doubling, at most 60 s.
std::chrono::milliseconds retry_pause(unsigned attempt);

// The page tries again by itself (network back, growing pauses) for every
// reason but a page that keeps dying: that waits for the user's Reload.
bool retries_by_itself(OfflineReason reason);

// The offline page: a local page of the program, told its line, the label
// of its button ("Retry" or "Reload") and where the button goes.
std::string offline_page_url(OfflineReason reason, std::string_view target);
std::string_view offline_action_label(OfflineReason reason);
bool is_offline_page(std::string_view url);

// The web process's deaths: the page is loaded again after each, until the
// third within a minute; then the offline page waits for the user.
struct ProcessDeaths {
  std::deque<std::chrono::steady_clock::time_point> times;
};
inline constexpr unsigned deaths_before_giving_up = 3;
inline constexpr std::chrono::seconds death_window{60};
// Records a death at `now`; true when the page is to be loaded again.
bool reload_after_death(ProcessDeaths& deaths, std::chrono::steady_clock::time_point now);

// The size past which a web process is ended: 2 GiB, or a quarter of the
// machine's memory when that is less; in MiB.
std::uint64_t web_process_memory_limit_mib(std::uint64_t machine_bytes);

}  // namespace webhost
