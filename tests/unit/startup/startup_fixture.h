#pragma once
// The program's start-up on the in-process runtime, in a throwaway data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/testing/test_runtime.h"

namespace startup_test {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

class Startup : public ::testing::Test {
 protected:
  Startup();
  ~Startup() override;

  // Builds the application as the program does and runs its set-up.
  void start(std::vector<std::string> args = {});
  fw::AppHandle& app() { return *app_handle; }
  fw::testing::WindowState& main_window();
  // Serves the main thread until the start-up restore has loaded the home
  // URL (its first navigation); true when it did.
  bool wait_for_home_page();
  std::filesystem::path settings_path() const { return data_dir / "settings.json"; }
  // The home URL as the tray's Refresh would load it.
  std::string home_url_via_refresh();

  // Runs on the built application before its set-up (to register state).
  std::function<void(fw::AppHandle&)> before_setup;

  std::filesystem::path root;
  std::filesystem::path data_dir;
  fw::testing::Probe probe;
  std::optional<fw::Application> application;
  std::optional<fw::AppHandle> app_handle;
};

}  // namespace startup_test
