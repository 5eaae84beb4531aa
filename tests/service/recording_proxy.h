#pragma once
// The world's company proxy, for a test: tests/service/connect_proxy.py run
// as a child of the test, on a free port of the world's loopback, and what
// it was asked to tunnel.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace service {

class RecordingProxy {
 public:
  // Started with its log in `folder`; nothing (and `why` says it) when it does not come up.
  static std::optional<RecordingProxy> start(const std::filesystem::path& folder, std::string& why);
  RecordingProxy(RecordingProxy&& other) noexcept;
  RecordingProxy& operator=(RecordingProxy&&) = delete;
  ~RecordingProxy();  // ends it

  int port() const { return port_; }
  // The CONNECT targets it answered 200, in order: "host:port".
  std::vector<std::string> tunnels() const;
  // How many of them went to `target` ("host:port").
  std::size_t tunnels_to(const std::string& target) const;

 private:
  RecordingProxy(pid_t pid, int port, std::filesystem::path log) : pid_(pid), port_(port), log_(std::move(log)) {}
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path log_;
};

}  // namespace service
