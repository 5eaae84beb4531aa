// Every process of this test program runs as a throwaway user whose session
// bus points nowhere, so the cookie key takes its key-file road and nothing
// touches the developer's own keyring or home folder.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "session_test_world.h"

namespace {

class NoSessionBusWorld : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<session_test::TempFolder>();
    const auto& root = home_->path();
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<session_test::TempFolder> home_;
};

[[maybe_unused]] ::testing::Environment* const world =
    ::testing::AddGlobalTestEnvironment(new NoSessionBusWorld);

}  // namespace
