#pragma once
// HTTPS GET over libcurl: https only (redirects too), TLS always verified,
// time-outs and a size limit. Blocking: worker threads only.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "framework/result.h"

namespace traybase::updater {

struct FetchLimits {
  std::size_t max_bytes = 0;
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds total_timeout{60};
};

// How long and how much: the feed is small, the download is a program.
inline constexpr FetchLimits feed_limits{1024 * 1024, std::chrono::seconds{15}, std::chrono::seconds{30}};
inline constexpr FetchLimits download_limits{512ull * 1024 * 1024, std::chrono::seconds{15},
                                             std::chrono::seconds{30 * 60}};

struct Fetched {
  long status = 0;
  std::string body;
};

// The response, whatever its status; an error when there was none, or its
// body outgrew the limit.
fw::Result<Fetched> https_get(const std::string& url, const FetchLimits& limits);

// Writes a 2xx response's body to `destination`, a new file (an existing one is an error);
// any other status is an error.
fw::Status https_download(const std::string& url, const std::filesystem::path& destination,
                          const FetchLimits& limits);

}  // namespace traybase::updater
