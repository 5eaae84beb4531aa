// A restart starts the program that is at the path this one was started
// from, as it is now: an installer renames the new program over the old one.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

// Handed to posix_spawn so that the helper gets this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that does not exist reads as empty, which lets the test poll the log before the helper
// has created it.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Owns a temporary folder and removes it with its contents. An empty path means it could not be
// created; the test checks for that and the destructor then removes nothing.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lumenbox-restart-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Restart, RunsTheProgramThatReplacedThisOne) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const fs::path program = folder.path() / "program";
  const fs::path log = folder.path() / "log";
  // A copy, so that the later rename replaces this file and not the built helper.
  fs::copy_file(RESTART_HELPER_PATH, program);

  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, go[0], STDIN_FILENO);
  // The child must not keep the write end of its own input, or it would never see end of file
  // there.
  posix_spawn_file_actions_addclose(&actions, go[1]);
  std::string program_text = program.string(), log_text = log.string();
  char* argv[] = {program_text.data(), log_text.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(go[0]);

  // Waits up to 500 times 10 ms, five seconds, for the helper's first line, which shows that the
  // old program is running before it is replaced.
  for (int i = 0; i < 500 && read_text(log).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(read_text(log), "helper\n");

  // The update: a different program renamed over the running one.
  const fs::path update = folder.path() / "program.new";
  std::ofstream(update) << "#!/bin/sh\necho \"replacement $*\" >> \"$1\"\n";
  fs::permissions(update, fs::perms::owner_all);
  // The rename only changes what the path leads to; the running helper keeps its old file. Writing
  // into the file of a running program would be refused.
  fs::rename(update, program);

  // The helper is waiting for this line, so its restart cannot come before the rename.
  ASSERT_EQ(::write(go[1], "\n", 1), 1);
  ::close(go[1]);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    // Returns 0 while the child still runs, so the loop can give up after about five seconds
    // instead of blocking.
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the restarted program did not end";
  }
  // The helper returns 4 if its restart call comes back, so 0 rules that out.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The script writes all its arguments, so this also checks that the log path was passed on. The
  // old program started again would have added a second "helper" line.
  EXPECT_EQ(read_text(log), "helper\nreplacement " + log_text + "\n");
}

}  // namespace
