#pragma once
// A program started by a test or a benchmark: its exit is observed with
// deadlines, and it never outlives its owner.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

using Clock = std::chrono::steady_clock;

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // the exit code, or the signal number
};

std::string describe(const ExitStatus& status);

class Process {
 public:
  // Starts argv[0] (searched in PATH) with standard output and error appended
  // to log_path; nothing when it cannot be started.
  static std::optional<Process> start(const std::vector<std::string>& argv,
                                      const std::filesystem::path& log_path);
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  ~Process();  // stops it if still running

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }
  const std::filesystem::path& log_path() const { return log_path_; }

  // The exit status once it has ended, waiting at most `timeout`.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  void signal(int number);
  // SIGTERM, then SIGKILL after `grace`; returns how it ended.
  std::optional<ExitStatus> stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  Process(pid_t pid, Clock::time_point started, std::filesystem::path log_path);
  pid_t pid_ = -1;
  Clock::time_point started_;
  std::filesystem::path log_path_;
  std::optional<ExitStatus> status_;
};

// Runs a helper tool to its end (at most `timeout`); its output goes to log_path.
std::optional<ExitStatus> run_tool(const std::vector<std::string>& argv,
                                   const std::filesystem::path& log_path,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace desktop
