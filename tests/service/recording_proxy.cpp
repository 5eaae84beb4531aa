/*
 * Runs the proxy script as a child process and reports what it tunnelled. start() empties the log,
 * forks, and polls the ready file for the port before it hands back an object that owns the child;
 * the destructor ends and reaps it. After that the log file is the only link: tunnels() rereads it
 * on each call, and tunnels_to() counts in that result.
 */
#include "tests/service/recording_proxy.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace service {

namespace fs = std::filesystem;

std::optional<RecordingProxy> RecordingProxy::start(const fs::path& folder, std::string& why) {
  const fs::path log = folder / "proxy.jsonl";
  const fs::path ready = folder / "proxy.ready";
  std::ofstream(log, std::ios::trunc).close();
  std::error_code ignored;
  // A ready file left by an earlier run would give a stale port.
  fs::remove(ready, ignored);
  const std::string script = CONNECT_PROXY_SCRIPT;
  const std::string log_text = log.string(), ready_text = ready.string();
  const pid_t pid = ::fork();
  if (pid < 0) {
    why = "fork failed";
    return std::nullopt;
  }
  if (pid == 0) {
    ::execlp("python3", "python3", script.c_str(), "--log", log_text.c_str(), "--ready", ready_text.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Up once it has written its port (it listens before it does).
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(ready);
    int port = 0;
    if (in >> port && port > 0) return RecordingProxy(pid, port, log);
    int status = 0;
    // Also catches a failed exec, which exits with 127. The child is reaped here, so no kill
    // follows.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      why = "the proxy ended at start";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // 200 tries, 25 ms apart, make the 5 s.
  why = "the proxy gave no port within 5 s";
  return std::nullopt;
}

// The moved-from object gives up the pid, so its destructor ends nothing.
RecordingProxy::RecordingProxy(RecordingProxy&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), port_(other.port_), log_(std::move(other.log_)) {}

RecordingProxy::~RecordingProxy() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::vector<std::string> RecordingProxy::tunnels() const {
  std::vector<std::string> found;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) {
    // A line that does not parse is skipped, not thrown on.
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("method", "") == "CONNECT" && entry.value("status", 0) == 200)
      found.push_back(entry.value("target", ""));
  }
  return found;
}

std::size_t RecordingProxy::tunnels_to(const std::string& target) const {
  const auto all = tunnels();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), target));
}

}  // namespace service
