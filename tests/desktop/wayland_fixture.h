#pragma once
// The real program on a Wayland desktop: a test runs it inside the Wayland
// world (tests/desktop/wayland_world.sh) and watches it through the
// compositor, as the user sees it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/process.h"
#include "tests/desktop/wayland_session.h"

namespace desktop {

// The compositor's one output.
inline constexpr int layout_width = 1920;
inline constexpr int layout_height = 1080;

class WaylandTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the program; `environment` entries ("NAME=value") are added to ours.
  Process& launch(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});

  template <class Done>
  bool eventually(Done done, std::chrono::milliseconds timeout) {
    // Each look asks the compositor through a tool of its own: not too often.
    return poll_until(done, timeout, 100ms);
  }

  // The program's window as the compositor shows it now.
  std::optional<Toplevel> window_of(const Process& program);
  std::optional<Toplevel> wait_until_shown(Process& program, std::chrono::milliseconds timeout = 20s);
  // Shown, with the title bar drawn over the service's page; a failure when not.
  std::optional<Toplevel> start_on_service_page(Process& program);
  bool shows_service_page(const Toplevel& window);
  bool focused(const Process& program);

  // The pointer presses at (x, y) of the window, goes `dx`, `dy` further in
  // steps with the button held (the first one `drag_start_step` each way),
  // and lets go.
  static constexpr int drag_start_step = 10;
  bool drag(const Toplevel& window, int x, int y, int dx, int dy);
  bool click(const Toplevel& window, int x, int y);

  // A second launch hands over to the running program and ends with status
  // 0; the first one's window is then shown and has the focus.
  void expect_second_launch_shows_and_focuses(Process& first, const std::vector<std::string>& environment = {});

  std::optional<WaylandSession> wl_;
  std::filesystem::path program_;
  std::filesystem::path data_dir_;
  std::filesystem::path log_dir_;
  std::list<Process> programs_;
};

}  // namespace desktop
