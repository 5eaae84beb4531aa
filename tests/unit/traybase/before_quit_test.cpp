// The before-quit hook: who runs it, how often, and how long Quit waits.
#include "traybase/before_quit.h"

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "framework/testing/scratch_app.h"

namespace traybase {
namespace {

using namespace std::chrono_literals;

// Supplies an application whose tray base is initialised, which is where a hook can be kept. The
// test without this fixture shows what happens when it is absent.
class BeforeQuit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(init_tray_base(*scratch.app, TrayBaseConfig{}).ok()); }
  fw::testing::ScratchApp scratch{"before-quit"};
  // Members are initialised in the order they are declared, so scratch has to stay above this
  // reference into it.
  fw::AppHandle& app = *scratch.app;
};

TEST(BeforeQuitWithoutTray, SettingDropsTheHookAndRunningDoesNothing) {
  fw::testing::ScratchApp scratch{"before-quit-none"};
  // The counter is atomic because the hook runs on a thread other than the test's.
  std::atomic<int> runs = 0;
  set_before_quit_hook(*scratch.app, [&](fw::AppHandle) { ++runs; });
  run_before_quit_hook(*scratch.app, true);
  EXPECT_EQ(runs, 0);
}

TEST_F(BeforeQuit, TakingRunsTheHookOnceAndKeepingLeavesItForLater) {
  std::atomic<int> runs = 0;
  std::atomic<bool> on_own_thread = false;
  const auto caller = std::this_thread::get_id();
  set_before_quit_hook(app, [&](fw::AppHandle) {
    on_own_thread = std::this_thread::get_id() != caller;
    ++runs;
  });
  run_before_quit_hook(app, false);  // the update installation
  run_before_quit_hook(app, false);
  // Both runs are counted as soon as the calls return, so each call waits for a hook that ends in
  // time.
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(on_own_thread);
  run_before_quit_hook(app, true);  // Quit consumes it
  run_before_quit_hook(app, true);
  // Two runs that keep the hook and one that takes it make three; the fourth call finds no hook
  // and does nothing.
  EXPECT_EQ(runs, 3);
}

TEST_F(BeforeQuit, ALaterHookReplacesTheEarlierOne) {
  std::atomic<int> first = 0, second = 0;
  set_before_quit_hook(app, [&](fw::AppHandle) { ++first; });
  set_before_quit_hook(app, [&](fw::AppHandle) { ++second; });
  run_before_quit_hook(app, true);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(BeforeQuit, AHangingHookIsLeftRunningAfterTheWait) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  std::atomic<bool> finished = false;
  // The future is captured by value, so the waiting hook holds its own share of it, while the flag
  // is only referenced and must outlive the hook.
  set_before_quit_hook(app, [released, &finished](fw::AppHandle) {
    released.wait();
    finished = true;
  });
  const auto start = std::chrono::steady_clock::now();
  run_before_quit_hook(app, true);
  // Only the lower bound is checked, since a busy machine may return later than the wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, before_quit_wait);
  EXPECT_FALSE(finished);
  release->set_value();
  // Up to 200 pauses of 10 ms give the released hook two seconds to end before the local flag it
  // writes to goes away.
  for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace traybase
