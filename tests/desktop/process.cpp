/*
 * Spawns child programs and follows them to their end. A Process comes only from start or a move;
 * wait_exit collects the exit with waitpid and keeps it in status_, which running, signal and stop
 * all consult through it. Once that status is stored, signal does nothing, because the system may
 * have given the pid to another program.
 */
#include "tests/desktop/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace desktop {

std::string describe(const ExitStatus& status) {
  return status.exited ? "exit status " + std::to_string(status.code)
                       : "signal " + std::to_string(status.code);
}

std::optional<Process> Process::start(const std::vector<std::string>& argv,
                                      const std::filesystem::path& log_path) {
  if (argv.empty()) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added, so descriptor 1 is already the log when it is
  // copied to 2; swapped, errors would go to the parent's own output.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // The argument array must end with a null pointer.
  args.push_back(nullptr);

  pid_t pid = -1;
  const auto started = Clock::now();
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return std::nullopt;
  return Process(pid, started, log_path);
}

Process::Process(pid_t pid, Clock::time_point started, std::filesystem::path log_path)
    : pid_(pid), started_(started), log_path_(std::move(log_path)) {}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), started_(other.started_), log_path_(std::move(other.log_path_)),
      status_(other.status_) {
  // With pid -1 the moved-from object's destructor skips stop, so the child isn't ended while its
  // new owner uses it.
  other.pid_ = -1;
}

Process::~Process() {
  if (pid_ > 0) stop();
}

std::optional<ExitStatus> Process::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_ && pid_ > 0) {
    int raw = 0;
    // WNOHANG returns 0 while the child still runs.
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? ExitStatus{true, WEXITSTATUS(raw)} : ExitStatus{false, WTERMSIG(raw)};
      break;
    }
    // The deadline is tested after waitpid, so a timeout of 0 still makes one check, which running
    // relies on.
    if (done < 0 || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

bool Process::running() { return !wait_exit(std::chrono::milliseconds(0)); }

void Process::signal(int number) {
  if (running()) kill(pid_, number);
}

std::optional<ExitStatus> Process::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return std::nullopt;
  signal(SIGTERM);
  if (!wait_exit(grace)) {
    signal(SIGKILL);
    wait_exit(std::chrono::seconds(10));
  }
  return status_;
}

std::optional<ExitStatus> run_tool(const std::vector<std::string>& argv,
                                   const std::filesystem::path& log_path,
                                   std::chrono::milliseconds timeout) {
  auto tool = Process::start(argv, log_path);
  if (!tool) return std::nullopt;
  if (auto status = tool->wait_exit(timeout)) return status;
  // A tool that ran out of time gives nothing, even though stop learns how it ended.
  tool->stop(std::chrono::milliseconds(500));
  return std::nullopt;
}

}  // namespace desktop
