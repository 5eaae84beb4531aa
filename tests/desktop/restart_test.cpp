// A restart inside the private desktop: the new process must be the first
// instance again, not a second launch that hands over to the old one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/process.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Restart, TheNewProcessIsTheFirstInstanceAndOwnsTheName) {
  std::string folder = (fs::temp_directory_path() / "lumenbox-restart.XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const fs::path report = fs::path(folder) / "report", log = fs::path(folder) / "log";

  auto program = Process::start({RESTART_PROGRAM_PATH, report.string()}, log);
  ASSERT_TRUE(program.has_value());
  const auto ended = program->wait_exit(30s);
  ASSERT_TRUE(ended.has_value()) << "still running";
  EXPECT_TRUE(ended->exited && ended->code == 0) << describe(*ended);
  EXPECT_EQ(read_text(report), "first\nfirst instance, owns the name\n") << read_text(log);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// A restart whose exec fails: the process carries on owning the name, so the
// next launch hands over to it instead of running beside it.
TEST(Restart, AFailedRestartTakesTheNameBack) {
  std::string folder = (fs::temp_directory_path() / "lumenbox-restart.XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const fs::path report = fs::path(folder) / "report", log = fs::path(folder) / "log";

  auto program = Process::start({RESTART_PROGRAM_PATH, report.string(), "--fail"}, log);
  ASSERT_TRUE(program.has_value());
  const auto ended = program->wait_exit(30s);
  ASSERT_TRUE(ended.has_value()) << "still running";
  EXPECT_TRUE(ended->exited && ended->code == 0) << describe(*ended);
  EXPECT_EQ(read_text(report), "restart failed, owns the name\n") << read_text(log);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace desktop
