#pragma once
// What a running download's notification and the dock say: sizes, speed and
// time left, the share done, and the texts of a download stopped or failed.
// Pure functions; the handlers in download_notices.cpp show them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webhost/download_naming.h"

namespace webhost {

// "512 bytes", "1.5 kB", "12.3 MB", "2.1 GB": decimal units, as the
// desktop's file manager shows sizes.
std::string format_size(std::uint64_t bytes);

// "1 second left", "12 seconds left", "3 minutes left", "1 hour left",
// "1 h 5 min left": rounded up below a minute, to the nearest minute above.
std::string format_time_left(double seconds);

// How fast a download goes, smoothed over its recent samples so the figure
// does not jump with every burst.
struct TransferRate {
  std::optional<double> last_seconds;  // when the last sample was taken
  std::uint64_t last_bytes = 0;
  std::optional<double> bytes_per_second;
};

// Takes a sample: `bytes` received in all at `seconds` (any steady clock).
void add_sample(TransferRate& rate, double seconds, std::uint64_t bytes);

struct DownloadProgress {
  std::string name;  // the file's name as shown
  std::uint64_t received_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<double> bytes_per_second;
};

// 0..100 when the total is known.
std::optional<int> progress_percent(const DownloadProgress& progress);

// "Downloading photo.zip" with "12.3 MB of 2.1 GB — 3 minutes left" (a
// known length) or "12.3 MB — 1.5 MB/s" (none); without a speed yet only
// the sizes.
DownloadNotification progress_notification(const DownloadProgress& progress);

// The user stopped it: "{title} download cancelled", "{name} was not saved".
DownloadNotification cancelled_notification(std::string_view app_title, std::string_view name);

// A failure with the reason under the usual text, when there is one.
DownloadNotification failed_notification(std::string_view app_title,
                                         const std::optional<std::filesystem::path>& path,
                                         std::string_view reason);

// The label of the running download's Cancel action.
std::string cancel_label();

// The dock's one bar for all running downloads: the bytes received of those
// with a known length over their totals; empty (no bar) when none has one.
std::optional<double> combined_progress(const std::vector<DownloadProgress>& running);

}  // namespace webhost
