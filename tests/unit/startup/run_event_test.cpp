// Exit requests: the first is held back while the cookies are saved, then
// the program exits with status 0.
#include <gtest/gtest.h>

#include "startup_fixture.h"
#include "traybase/tray_base_state.h"

namespace startup_test {
namespace {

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
  ASSERT_TRUE(probe.exit_code().has_value());
  EXPECT_EQ(*probe.exit_code(), 0);
}

TEST_F(Startup, SecondExitRequestWhilePersistingPasses) {
  start();
  probe.request_exit(0);
  // The persist thread may already have flagged quitting; either way this one passes.
  probe.request_exit(0);
  ASSERT_TRUE(probe.exit_code().has_value());
}

}  // namespace
}  // namespace startup_test
