#pragma once
// The real program in a real window: a test runs it inside its own private
// desktop (tests/desktop/world.sh) and watches it from outside, as the window
// manager and the user see it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/process.h"
#include "tests/desktop/x_session.h"

namespace desktop {

using namespace std::chrono_literals;

inline constexpr const char* app_id = "com.lumenbox.desktop.photos.companion";
inline constexpr const char* window_title = "Lumenbox";
inline constexpr int window_width = 1280;
inline constexpr int window_height = 800;
// The title bar the program draws over the service's page, in the light and
// the dark colour scheme.
inline constexpr std::uint32_t bar_light = 0xf5f5f7;
inline constexpr std::uint32_t bar_dark = 0x121212;
// The title bar the page draws: its empty part moves the window.
inline constexpr int bar_height = 28;
inline constexpr int bar_buttons_width = 184;

// Long enough for the start-up show, its watchdog and the page load to be over.
inline constexpr auto settle_time = 3500ms;

std::string read_text(const std::filesystem::path& path);

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Process& launch(const std::vector<std::string>& args);

  // Polls until `done` holds or the time is up; the map history keeps up meanwhile.
  template <class Done>
  bool eventually(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      x_->pump();
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  void watch_for(std::chrono::milliseconds duration);

  std::vector<XWindowId> main_windows(const Process& program);

  // The program's window once it is on screen.
  std::optional<XWindowId> wait_until_shown(Process& program, std::chrono::milliseconds timeout = 20s);

  // The service's page as the program dresses it: the title bar's colour
  // fills the band across the top, left of its buttons, and not the page below.
  bool shows_service_page(XWindowId window);

  // No window of the program was ever asked onto the screen.
  void expect_never_shown(Process& program);

  // A second launch hands over to the running program and ends with status 0.
  void expect_second_launch_shows(Process& first);

  std::optional<ExitStatus> tool(const std::vector<std::string>& argv);

  void write_settings(const nlohmann::json& settings);
  nlohmann::json read_settings();

  static std::string hex(XWindowId window);

  std::unique_ptr<XSession> x_;
  std::filesystem::path program_;
  std::filesystem::path data_dir_;
  std::filesystem::path log_dir_;
  std::list<Process> programs_;
};

}  // namespace desktop
