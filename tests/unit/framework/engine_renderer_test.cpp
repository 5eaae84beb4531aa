/*
 * Tests two separate decisions: whether an NVIDIA driver is present, judged from a directory tree,
 * and whether the dmabuf renderer is to be turned off, judged from plain values. The driver test
 * builds its own proc and sys tree under a temporary root and passes that root in, so the
 * machine's real driver has no say in the result.
 */
#include "framework/engine_renderer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace fw {
namespace {

class NvidiaDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/engine-renderer-XXXXXX";
    // mkdtemp writes the final name into the array, so the array must be writable and root_ can
    // only be taken from it afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void make(const std::filesystem::path& relative, bool folder) {
    std::filesystem::create_directories(root_ / (folder ? relative : relative.parent_path()));
    if (!folder) std::ofstream(root_ / relative) << "NVRM version: NVIDIA UNIX x86_64 Kernel Module\n";
  }
  std::filesystem::path root_;
};

TEST_F(NvidiaDriverTest, FoundByItsProcEntryOrItsLoadedModuleOnly) {
  EXPECT_FALSE(nvidia_driver_loaded(root_));
  make("proc/driver/nouveau", true);  // the free driver draws fine
  // A module whose name merely starts with nvidia must not count, so a prefix match would fail
  // here.
  make("sys/module/nvidia_drm_helper", true);
  EXPECT_FALSE(nvidia_driver_loaded(root_));
  make("proc/driver/nvidia/version", false);
  EXPECT_TRUE(nvidia_driver_loaded(root_));
  // With proc gone, the module directory is the only sign left, which shows that either sign is
  // enough.
  std::filesystem::remove_all(root_ / "proc");
  make("sys/module/nvidia", true);
  EXPECT_TRUE(nvidia_driver_loaded(root_));
}

TEST(EngineRendererTest, OffOnlyWithTheDriverAndWithoutTheUsersOwnChoice) {
  struct Case {
    std::optional<std::string> user_value;
    bool nvidia;
    bool disable;
  };
  // A variable that is set but empty still counts as the user's choice, unlike nullopt.
  const Case cases[] = {
      {std::nullopt, true, true},  {std::nullopt, false, false}, {"0", true, false},
      {"1", true, false},          {"", true, false},            {"0", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_value.value_or("(unset)") + (c.nvidia ? " nvidia" : " other"));
    EXPECT_EQ(should_disable_dmabuf_renderer(c.user_value, c.nvidia), c.disable);
  }
}

}  // namespace
}  // namespace fw
