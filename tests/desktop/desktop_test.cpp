// The real program in a real window: each test runs inside its own private
// desktop (tests/desktop/world.sh) and watches the program from outside, as
// the window manager and the user see it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/tray_host.h"
#include "tests/desktop/window_cases.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The order of checks matters: the map history is counted after the start page has reported its
// load, because a second show triggered by the load would be missed by an earlier count.
TEST_F(DesktopTest, StartShowsOneFramelessWindowOnTheServicePageAndCreatesTheDataFolder) {
  auto& program = launch({});
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value()) << "no window shown";

  const auto area = x_->geometry(*window);
  ASSERT_TRUE(area.has_value());
  EXPECT_EQ(area->width, window_width);
  EXPECT_EQ(area->height, window_height);

  // Undecorated: the window manager puts no frame around it.
  EXPECT_EQ(x_->cardinals(*window, "_NET_FRAME_EXTENTS"), (std::vector<unsigned long>{0, 0, 0, 0}));
  // A second look at the same fact: a frame window as large as the content leaves no room for a
  // border. With a 28 pixel caption it would measure 828 against 800.
  const auto frame = x_->frame_geometry(*window);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, area->width);
  EXPECT_EQ(frame->height, area->height);
  // In these hints the first value holds flags and the third the decorations. Bit 2 of the flags
  // says that the third value counts, so a zero there means "no decorations" only when that bit is
  // set. The size check guards the index.
  const auto motif = x_->cardinals(*window, "_MOTIF_WM_HINTS");
  ASSERT_TRUE(motif.has_value() && motif->size() >= 3) << "no _MOTIF_WM_HINTS";
  EXPECT_TRUE((*motif)[0] & 2) << "decorations not set in the hints";
  EXPECT_EQ((*motif)[2], 0u) << "decorations requested";

  EXPECT_TRUE(eventually([&] { return shows_service_page(*window); }, 15s))
      << "the window never showed the service's page under the program's title bar";

  // Shown once: neither the page load nor the watchdog shows it again.
  EXPECT_TRUE(eventually(start_page_load_reported, 20s)) << "the start page never reported its load";
  EXPECT_TRUE(x_->viewable(*window));
  // Requests and actual maps are counted apart: a repeated request on a window already on screen
  // need not map it again, yet it fails the test too.
  const auto history = x_->history(*window);
  EXPECT_EQ(history.map_requests, 1);
  EXPECT_EQ(history.maps, 1);
  EXPECT_EQ(history.unmaps, 0);
  EXPECT_EQ(main_windows(program).size(), 1u);

  EXPECT_TRUE(fs::is_regular_file(data_dir_ / "settings.json"));
  EXPECT_FALSE(read_settings().is_discarded()) << read_text(data_dir_ / "settings.json");
  EXPECT_TRUE(fs::is_directory(data_dir_ / "webview"));
  EXPECT_TRUE(program.running());
}

// Runs one test body for each way of closing in close_cases; only ask_to_close differs between
// them.
class CloseTest : public DesktopTest, public ::testing::WithParamInterface<CloseCase> {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller has to
  // check HasFatalFailure() before it goes on.
  void ask_to_close(XWindowId window) {
    const std::string id = hex(window);
    switch (GetParam().way) {
      case CloseWay::title_bar_button: {
        const auto area = x_->geometry(window);
        ASSERT_TRUE(area.has_value());
        // The click is relative to the window's content. Half of the 28 pixel bar is 14, its
        // vertical middle, and the x follows the actual width instead of assuming 1280.
        ASSERT_TRUE(click(window, close_button_x(area->width), bar_height / 2));
        return;
      }
      case CloseWay::window_manager:
        ASSERT_TRUE(succeeded(tool({"wmctrl", "-i", "-c", id})));
        return;
      case CloseWay::alt_f4:
        // The -i option makes wmctrl take the id as a window number instead of searching titles
        // for it.
        ASSERT_TRUE(succeeded(tool({"wmctrl", "-i", "-a", id})));
        // Keys go to the active window: the window manager says when it is ours.
        ASSERT_TRUE(eventually([&] { return x_->active_window() == window; }, 5s)) << "never made active";
        ASSERT_TRUE(succeeded(tool({"xdotool", "key", "--clearmodifiers", "alt+F4"})));
        return;
    }
  }
  // Three things count as failure: no status at all, an end by signal, and a non-zero exit code.
  static bool succeeded(const std::optional<ExitStatus>& status) {
    return status && status->exited && status->code == 0;
  }
  // Either sign is enough: state 3 in WM_STATE is the iconic state, and _NET_WM_STATE_HIDDEN is
  // how window managers mark a minimized window. A missing or empty WM_STATE does not count as
  // iconic.
  bool iconic(XWindowId window) {
    constexpr unsigned long iconic_state = 3;
    const auto wm_state = x_->cardinals(window, "WM_STATE");
    const auto states = x_->atom_names(window, "_NET_WM_STATE");
    return (wm_state && !wm_state->empty() && wm_state->front() == iconic_state) ||
           std::find(states.begin(), states.end(), "_NET_WM_STATE_HIDDEN") != states.end();
  }
};

TEST_P(CloseTest, HidesTheWindowAndKeepsRunningUntilASecondLaunchShowsIt) {
  // The tray host starts before the program and lives in this local until the test ends, so a tray
  // is present both at start-up and when the window closes.
  auto tray_host = start_tray_host(log_dir_);
  ASSERT_TRUE(tray_host.has_value()) << "no tray host";
  auto& program = launch({});
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value()) << "no window shown";
  ASSERT_TRUE(eventually([&] { return shows_service_page(*window); }, 15s));

  ask_to_close(*window);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(eventually([&] { return !x_->viewable(*window); }, 5s)) << "the window is still shown";
  EXPECT_FALSE(iconic(*window)) << "closed is hidden, not iconified";
  // Here an empty result is the good one: the program is given a full second to end and must not.
  EXPECT_FALSE(program.wait_exit(1s).has_value()) << "closing the window ended the program";

  expect_second_launch_shows(program);
  // The id is the one from before the close, so this passes only if that very window is back on
  // screen.
  EXPECT_TRUE(x_->viewable(*window)) << "a different window came back";
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseTest, ::testing::ValuesIn(close_cases),
                         [](const auto& info) { return info.param.name; });

class HiddenStartTest : public DesktopTest, public ::testing::WithParamInterface<HiddenStartCase> {};

TEST_P(HiddenStartTest, WindowIsShownOnlyWhenAsked) {
  const auto& start = GetParam();
  // Hidden means in the tray: the desktop has one here.
  auto tray_host = start_tray_host(log_dir_);
  ASSERT_TRUE(tray_host.has_value()) << "no tray host";
  // Settings have to be on disk before the launch. A case with null settings writes nothing and
  // relies on its arguments alone.
  if (!start.settings.is_null()) write_settings(start.settings);
  auto& program = launch(start.args);

  // Hidden or not, the start page loads: once it reported its load, neither
  // the load nor the start-up watchdog has anything left to show.
  ASSERT_TRUE(eventually([&] { return start_page_load_reported() || !program.running(); }, 20s))
      << "the start page never reported its load";
  // The wait above also stops when the program dies, so a crash fails here at once instead of
  // using up the 20 seconds.
  ASSERT_TRUE(program.running()) << "the program ended";

  // The counter-case: arguments or settings that must not hide the window. One second is enough
  // because the page has already loaded.
  if (!start.starts_hidden) {
    const auto window = wait_until_shown(program, 1s);
    ASSERT_TRUE(window.has_value()) << "not the switch, yet the window stayed hidden";
    EXPECT_EQ(x_->history(*window).maps, 1);
    return;
  }
  expect_never_shown(program);
  // This comes last because it puts the window on screen, after which the never-shown check could
  // not hold.
  expect_second_launch_shows(program);
}

INSTANTIATE_TEST_SUITE_P(Switches, HiddenStartTest, ::testing::ValuesIn(hidden_start_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(DesktopTest, StoredHalfOpacityStartsOpaqueAndIsStoredAsOne) {
  write_settings(json{{"opacity", 0.5}});
  auto& program = launch({});
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value()) << "no window shown";
  // Read right after the window appears, before the waits below, so that a translucent first
  // moment is caught as well.
  const auto opacity_when_shown = x_->cardinals(*window, "_NET_WM_WINDOW_OPACITY");

  EXPECT_TRUE(eventually(
      [&] {
        const auto settings = read_settings();
        // value() throws on anything but an object, hence the check before it. The default of 0.0
        // keeps a missing key from passing as 1.0.
        return settings.is_object() && settings.value("opacity", 0.0) == 1.0;
      },
      10s))
      << read_text(data_dir_ / "settings.json");
  // Parsed, 1 and 1.0 compare equal, so the text is searched too: the value must be stored with
  // its decimal part.
  EXPECT_NE(read_text(data_dir_ / "settings.json").find("\"opacity\": 1.0"), std::string::npos)
      << read_text(data_dir_ / "settings.json");

  // Opaque natively (no translucency asked of the window manager, neither
  // when it appeared nor later) and in the page (its colours are exact, not faded).
  watch_for(1s);
  const auto opacity_later = x_->cardinals(*window, "_NET_WM_WINDOW_OPACITY");
  for (const auto& opacity : {opacity_when_shown, opacity_later}) {
    // A window without this property is opaque, so absence passes. When present, all 32 bits set
    // means fully opaque, while half opacity would be about 0x7fffffff. The mask drops the upper
    // half of a 64-bit long.
    if (opacity && !opacity->empty()) {
      EXPECT_EQ(opacity->front() & 0xffffffffUL, 0xffffffffUL) << "the window is translucent";
    }
  }
  EXPECT_TRUE(eventually([&] { return shows_service_page(*window); }, 15s))
      << "the service's page is not drawn under the title bar";
}

// The parameter is the number of the signal to send.
class ExitRequestTest : public DesktopTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExitRequestTest, EndsWithStatusZero) {
  auto& program = launch({});
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value()) << "no window shown";
  ASSERT_TRUE(eventually([&] { return shows_service_page(*window); }, 15s));

  program.signal(GetParam());
  const auto ended = program.wait_exit(15s);
  ASSERT_TRUE(ended.has_value()) << "still running 15 s after signal " << GetParam();
  // Left to its default action, each of these signals would kill the process and exited would be
  // false. Status 0 therefore shows that the program caught it and shut down in order.
  EXPECT_TRUE(ended->exited && ended->code == 0) << describe(*ended);
}

// The abbreviation has no SIG prefix, so the cases are named TERM, INT and HUP.
INSTANTIATE_TEST_SUITE_P(Signals, ExitRequestTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

class DragTest : public DesktopTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragTest, OnlyTheTitleBarMovesTheWindow) {
  const auto& drag = GetParam();
  auto& program = launch({});
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value()) << "no window shown";
  ASSERT_TRUE(eventually([&] { return shows_service_page(*window); }, 15s));
  watch_for(500ms);
  const auto before = x_->frame_geometry(*window);
  ASSERT_TRUE(before.has_value());

  // Case offsets count from the frame's top left corner, while xdotool wants screen positions.
  // With the frame at (100, 50), an offset of (400, 14) presses at (500, 64) and releases at (650,
  // 164).
  const int x = before->x + drag.x, y = before->y + drag.y;
  auto at = [](int px, int py) { return std::vector<std::string>{"mousemove", std::to_string(px), std::to_string(py)}; };
  // The whole gesture is one xdotool call, so the pauses between press, moves and release are set
  // here and not by process start-up times.
  std::vector<std::string> gesture{"xdotool"};
  for (const auto& step : {at(x, y), std::vector<std::string>{"sleep", "0.2", "mousedown", "1", "sleep", "0.2"},
                           at(x + 10, y + 8), std::vector<std::string>{"sleep", "0.05"}, at(x + 60, y + 40),
                           std::vector<std::string>{"sleep", "0.05"}, at(x + 150, y + 100),
                           std::vector<std::string>{"sleep", "0.2", "mouseup", "1"}}) {
    gesture.insert(gesture.end(), step.begin(), step.end());
  }
  const auto status = tool(gesture);
  ASSERT_TRUE(status && status->exited && status->code == 0) << "xdotool failed";

  // Missing geometry counts as not moved; the check that the window is viewable at the end catches
  // one that has vanished.
  auto moved = [&] {
    const auto now = x_->frame_geometry(*window);
    return now && (now->x != before->x || now->y != before->y);
  };
  if (drag.moves) {
    EXPECT_TRUE(eventually(moved, 3s)) << "the window stayed where it was";
  } else {
    // A move may arrive late, so the window gets a full second before its position is judged.
    watch_for(1s);
    EXPECT_FALSE(moved()) << "the window moved";
  }
  EXPECT_TRUE(x_->viewable(*window));
}

INSTANTIATE_TEST_SUITE_P(Presses, DragTest, ::testing::ValuesIn(drag_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace desktop
