// Exit requests: the first is held back while the cookies are saved, then
// the program exits with status 0; the session's logout waits for the save.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "startup_fixture.h"
#include "traybase/tray_base_state.h"
#include "webhost/host.h"

namespace startup_test {
namespace {

using namespace std::chrono_literals;

// Asks the program to exit through the probe and follows the exit code, the hold on the logout and
// the main window while the save runs. ExitWhileSaving replaces the save with a HeldSave, whose
// run() blocks until finish(), so the tests can look at the state in between. The save runs off
// the test's thread, so a mutex and a condition variable guard HeldSave's two flags.
TEST_F(Startup, FirstExitRequestIsHeldThenEndsWithZero) {
  start();
  probe.request_exit(0);
  EXPECT_FALSE(probe.exit_code().has_value()) << "held back while persisting";
  for (int i = 0; i < 50 && !probe.exit_code(); ++i) probe.wait_and_run(100);
  ASSERT_TRUE(probe.exit_code().has_value());
  EXPECT_EQ(*probe.exit_code(), 0);
  EXPECT_TRUE(traybase::app_quitting(app()));
}

TEST_F(Startup, ExitPassesAtOnceWhenAlreadyQuitting) {
  start();
  traybase::set_app_quitting(app(), true);
  probe.request_exit(0);
  // Looked at without running the main thread in between: the exit has to pass within request_exit
  // itself.
  ASSERT_TRUE(probe.exit_code().has_value());
  EXPECT_EQ(*probe.exit_code(), 0);
  EXPECT_TRUE(probe.logout_inhibits().empty()) << "nothing to save, nothing to wait for";
}

// A save before the exit that lasts until the test lets it end.
class HeldSave {
 public:
  void run() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    // The predicate also covers a finish() that came before run(): the flag is already set and the
    // save passes straight through.
    changed_.wait(lock, [&] { return finish_; });
  }
  bool wait_until_saving() {
    std::unique_lock lock(mutex_);
    // The limit makes a save that never starts fail the test instead of hanging it.
    return changed_.wait_for(lock, 5s, [&] { return entered_; });
  }
  void finish() {
    std::lock_guard lock(mutex_);
    finish_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool finish_ = false;
};

class ExitWhileSaving : public Startup {
 protected:
  // The program has to be running before app() can take the replacement, and the replacement has
  // to be in place before a test requests the exit. The lambda holds its own share of the
  // HeldSave, which therefore outlives the fixture if the save is still running.
  ExitWhileSaving() {
    start();
    app().manage(std::make_shared<webhost::ExitSave>(
        webhost::ExitSave{[save = save](const fw::AppHandle&) { save->run(); }}));
  }
  // Frees the saving thread when a test ends without calling finish(), as after a failed ASSERT,
  // before the base fixture is torn down.
  ~ExitWhileSaving() override { save->finish(); }

  void run_until_exit() {
    for (int i = 0; i < 50 && !probe.exit_code(); ++i) probe.wait_and_run(100);
  }

  std::shared_ptr<HeldSave> save = std::make_shared<HeldSave>();
};

TEST_F(ExitWhileSaving, LogoutWaitsExactlyWhileTheCookiesAreSaved) {
  EXPECT_TRUE(probe.logout_inhibits().empty());
  probe.request_exit(0);
  ASSERT_TRUE(save->wait_until_saving());
  EXPECT_EQ(probe.logout_inhibits(), std::vector<std::string>{"Saving your sign-in"});
  EXPECT_FALSE(probe.exit_code().has_value());

  save->finish();
  run_until_exit();
  ASSERT_TRUE(probe.exit_code().has_value());
  EXPECT_EQ(*probe.exit_code(), 0);
  EXPECT_TRUE(probe.logout_inhibits().empty()) << "released before the exit";
}

TEST_F(ExitWhileSaving, SaveGoesAheadWhenTheLogoutCannotBeHeld) {
  // The program asks for the hold and is refused; the save must still start and the exit still end
  // with 0.
  probe.fail_operation("inhibit_logout", "no session manager");
  probe.request_exit(0);
  ASSERT_TRUE(save->wait_until_saving());
  save->finish();
  run_until_exit();
  EXPECT_EQ(probe.exit_code(), 0);
}

TEST_F(ExitWhileSaving, MainWindowOnlyHidesUntilItsCookiesAreSaved) {
  probe.request_exit(0);
  ASSERT_TRUE(save->wait_until_saving());
  EXPECT_TRUE(probe.close_request("main")) << "the window the cookies come from stays";
  EXPECT_FALSE(main_window().destroyed);
}

TEST_F(ExitWhileSaving, SecondExitRequestWhilePersistingPasses) {
  probe.request_exit(0);
  ASSERT_TRUE(save->wait_until_saving());
  ASSERT_FALSE(probe.exit_code().has_value());
  // The save is still held at this point, so the exit code can only come from this second request.
  probe.request_exit(0);
  ASSERT_TRUE(probe.exit_code().has_value());
  EXPECT_EQ(*probe.exit_code(), 0);
}

}  // namespace
}  // namespace startup_test
