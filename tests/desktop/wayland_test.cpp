// The program's window on a Wayland desktop (sway, headless): a native
// Wayland client, moved and resized from its page, hidden on close, shown and
// focused by a second launch, kept hidden at a minimised start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/desktop/tray_host.h"
#include "tests/desktop/wayland_fixture.h"
#include "tests/desktop/window_cases.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The bar's buttons, 46 px wide each, end at the window's right edge.
enum class Button { refresh = 3, minimise = 2, maximise = 1, close = 0 };
constexpr int button_width = 46;

int button_x(const Toplevel& window, Button button) {
  return window.rect.width - button_width * static_cast<int>(button) - button_width / 2;
}

TEST_F(WaylandTest, StartsAsANativeWaylandClientAndDrawsItsTitleBar) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->shell, "xdg_shell") << "not a native Wayland window";
  EXPECT_EQ(window->app_id, app_id);
  EXPECT_EQ(window->rect.width, window_width);
  EXPECT_EQ(window->rect.height, window_height);
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(wl_->toplevels_of(program.pid()).size(), 1u);
}

// sway keeps no minimised or maximised state (it ignores both requests): the
// test reads the requests the program made of the compositor, from the
// client's protocol log.
struct Request {
  std::string name;
  Button button;
  std::string request;  // as the protocol log names it
};

void PrintTo(const Request& value, std::ostream* out) { *out << value.name; }

class WaylandButtonTest : public WaylandTest, public ::testing::WithParamInterface<Request> {};

TEST_P(WaylandButtonTest, TheButtonAsksTheCompositor) {
  const auto& press = GetParam();
  auto& program = launch({}, {"WAYLAND_DEBUG=client"});
  const auto window = start_on_service_page(program);
  ASSERT_TRUE(window.has_value());
  auto requests = [&] {
    const std::string log = read_text(program.log_path());
    std::size_t count = 0;
    for (auto at = log.find(press.request); at != std::string::npos; at = log.find(press.request, at + 1)) ++count;
    return count;
  };
  const std::size_t before = requests();
  ASSERT_TRUE(click(*window, button_x(*window, press.button), bar_height / 2));
  EXPECT_TRUE(eventually([&] { return requests() > before; }, 5s)) << "no " << press.request << " request";
  EXPECT_TRUE(program.running());
  EXPECT_TRUE(window_of(program).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    TitleBar, WaylandButtonTest,
    ::testing::Values(Request{"minimise", Button::minimise, ".set_minimized()"},
                      Request{"maximise", Button::maximise, ".set_maximized()"}),
    [](const auto& info) { return info.param.name; });

class WaylandDragTest : public WaylandTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(WaylandDragTest, OnlyTheTitleBarMovesTheWindow) {
  const auto& drag_case = GetParam();
  auto& program = launch({});
  const auto before = start_on_service_page(program);
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(drag(*before, drag_case.x, drag_case.y, 150, 100)) << "the pointer could not be driven";

  auto moved = [&] {
    const auto now = window_of(program);
    return now && (now->rect.x != before->rect.x || now->rect.y != before->rect.y);
  };
  if (drag_case.moves) {
    ASSERT_TRUE(eventually(moved, 3s)) << "the window stayed where it was";
    // A Wayland move follows the pointer from where the request finds it:
    // the window lags the pointer by the step that started the drag. It
    // comes to rest there once the compositor has played the whole drag.
    const auto at_rest = [&] {
      const auto now = window_of(program);
      return now && std::abs(now->rect.x - before->rect.x - 150) <= 2 * drag_start_step &&
             std::abs(now->rect.y - before->rect.y - 100) <= 2 * drag_start_step;
    };
    EXPECT_TRUE(eventually(at_rest, 3s)) << "the window did not follow the pointer to its end";
    const auto after = window_of(program);
    ASSERT_TRUE(after.has_value());
    EXPECT_NEAR(after->rect.x - before->rect.x, 150, 2 * drag_start_step);
    EXPECT_NEAR(after->rect.y - before->rect.y, 100, 2 * drag_start_step);
    EXPECT_EQ(after->rect.width, before->rect.width);
    EXPECT_EQ(after->rect.height, before->rect.height);
  } else {
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(moved()) << "the window moved";
  }
}

INSTANTIATE_TEST_SUITE_P(Presses, WaylandDragTest, ::testing::ValuesIn(drag_cases),
                         [](const auto& info) { return info.param.name; });

struct Resize {
  std::string name;
  int x = 0;  // where the press lands, in window coordinates ("-n": n from the far edge)
  int y = 0;
  int dx = 0;  // how far the pointer goes with the button held
  int dy = 0;
  Rect change;  // what that does to the window
};

void PrintTo(const Resize& value, std::ostream* out) { *out << value.name; }

class WaylandResizeTest : public WaylandTest, public ::testing::WithParamInterface<Resize> {};

TEST_P(WaylandResizeTest, AnEdgeResizesTheWindow) {
  const auto& resize = GetParam();
  auto& program = launch({});
  const auto before = start_on_service_page(program);
  ASSERT_TRUE(before.has_value());
  const int x = resize.x < 0 ? before->rect.width + resize.x : resize.x;
  const int y = resize.y < 0 ? before->rect.height + resize.y : resize.y;
  ASSERT_TRUE(drag(*before, x, y, resize.dx, resize.dy)) << "the pointer could not be driven";

  const Rect expected{before->rect.x + resize.change.x, before->rect.y + resize.change.y,
                      before->rect.width + resize.change.width, before->rect.height + resize.change.height};
  Rect now;
  EXPECT_TRUE(eventually(
      [&] {
        const auto window = window_of(program);
        if (window) now = window->rect;
        // An edge that should stay stays; one that moves goes the pointer's
        // way, at least half as far: a busy machine may drop the last motions.
        const auto follows = [](int moved, int asked) {
          if (asked == 0) return moved == 0;
          return (moved > 0) == (asked > 0) && 2 * std::abs(moved) >= std::abs(asked) &&
                 std::abs(moved) <= std::abs(asked) + 2;
        };
        return window && follows(now.x - before->rect.x, resize.change.x) &&
               follows(now.y - before->rect.y, resize.change.y) &&
               follows(now.width - before->rect.width, resize.change.width) &&
               follows(now.height - before->rect.height, resize.change.height);
      },
      // The compositor shows the size the program last drew; a busy machine
      // keeps the page's engine a while at each size the resize passed.
      20s))
      << "now at " << now.x << "," << now.y << " " << now.width << "x" << now.height << ", expected "
      << expected.x << "," << expected.y << " " << expected.width << "x" << expected.height;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, WaylandResizeTest,
    ::testing::Values(Resize{"right", -3, 400, 120, 0, {0, 0, 120, 0}},
                      Resize{"bottom", 400, -3, 0, 80, {0, 0, 0, 80}},
                      Resize{"bottom_right", -3, -3, 120, 80, {0, 0, 120, 80}},
                      Resize{"left", 2, 400, -100, 0, {-100, 0, 100, 0}}),
    [](const auto& info) { return info.param.name; });

// The title bar's band at the top of the window, as the screen shows it.
bool bar_drawn(const WaylandSession& session, const Toplevel& window) {
  const auto band =
      session.capture(Rect{window.rect.x, window.rect.y + 4, window.rect.width - bar_buttons_width, bar_height - 8});
  if (!band || band->pixels.empty()) return false;
  for (const auto colour : {bar_light, bar_dark})
    if (band->count(colour) * 10 >= band->pixels.size() * 9) return true;
  return false;
}

TEST_F(WaylandTest, F11FillsTheOutputWithoutTheTitleBarAndF11AgainGivesTheWindowBack) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(window->focused);
  const Rect windowed = window->rect;
  ASSERT_TRUE(wl_->keys({"-k", "F11"}));
  std::optional<Toplevel> full;
  EXPECT_TRUE(eventually(
      [&] {
        full = window_of(program);
        return full && full->rect.x == 0 && full->rect.y == 0 && full->rect.width == layout_width &&
               full->rect.height == layout_height;
      },
      5s))
      << "the window does not cover the output";
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(eventually([&] { return !bar_drawn(*wl_, *full); }, 5s)) << "the title bar shows in full screen";

  ASSERT_TRUE(wl_->keys({"-k", "F11"}));
  std::optional<Toplevel> back;
  EXPECT_TRUE(eventually(
      [&] {
        back = window_of(program);
        return back && back->rect.width == windowed.width && back->rect.height == windowed.height;
      },
      5s))
      << "F11 again did not give the window its size back";
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(eventually([&] { return bar_drawn(*wl_, *back); }, 5s)) << "the title bar did not come back";
}

class WaylandCloseTest : public WaylandTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WaylandCloseTest, HidesTheWindowUntilASecondLaunchShowsAndFocusesIt) {
  // Close hides into the tray: the desktop has one here.
  auto tray_host = start_tray_host(log_dir_);
  ASSERT_TRUE(tray_host.has_value()) << "no tray host";
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_TRUE(window.has_value());
  switch (GetParam().way) {
    case CloseWay::title_bar_button:
      ASSERT_TRUE(click(*window, close_button_x(window->rect.width), bar_height / 2));
      break;
    case CloseWay::window_manager:  // sway's "kill" asks the window to close
      ASSERT_TRUE(wl_->command("[pid=" + std::to_string(program.pid()) + "] kill"));
      break;
    case CloseWay::alt_f4:
      ASSERT_TRUE(window->focused);
      ASSERT_TRUE(wl_->keys({"-M", "alt", "-k", "F4", "-m", "alt"}));
      break;
  }
  EXPECT_TRUE(eventually([&] { return !window_of(program).has_value(); }, 5s)) << "the window is still shown";
  EXPECT_FALSE(program.wait_exit(1s).has_value()) << "closing the window ended the program";
  expect_second_launch_shows_and_focuses(program);
}

INSTANTIATE_TEST_SUITE_P(Ways, WaylandCloseTest, ::testing::ValuesIn(close_cases),
                         [](const auto& info) { return info.param.name; });

class WaylandHiddenStartTest : public WaylandTest, public ::testing::WithParamInterface<HiddenStartCase> {};

TEST_P(WaylandHiddenStartTest, WindowIsShownOnlyWhenAsked) {
  const auto& start = GetParam();
  // Hidden means in the tray: the desktop has one here.
  auto tray_host = start_tray_host(log_dir_);
  ASSERT_TRUE(tray_host.has_value()) << "no tray host";
  if (!start.settings.is_null()) {
    fs::create_directories(data_dir_);
    std::ofstream(data_dir_ / "settings.json") << start.settings.dump(2);
  }
  auto& program = launch(start.args);
  // Watched until the start page reported its load: never on screen meanwhile.
  bool shown = false;
  ASSERT_TRUE(eventually([&] {
    shown = shown || window_of(program).has_value();
    return start_page_load_reported() || !program.running();
  }, 20s)) << "the start page never reported its load";
  ASSERT_TRUE(program.running()) << "the program ended";
  if (!start.starts_hidden) {
    EXPECT_TRUE(shown || eventually([&] { return window_of(program).has_value(); }, 1s))
        << "not the switch, yet the window stayed hidden";
    return;
  }
  EXPECT_FALSE(shown || window_of(program).has_value()) << "the window was shown";
  expect_second_launch_shows_and_focuses(program);
}

INSTANTIATE_TEST_SUITE_P(Switches, WaylandHiddenStartTest, ::testing::ValuesIn(hidden_start_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace desktop

namespace desktop {
namespace {

// How a launcher hands the second launch its activation token.
struct Activation {
  std::string name;
  std::string variable;  // the environment variable with the token; "" for none
  bool focuses = false;
};

void PrintTo(const Activation& value, std::ostream* out) { *out << value.name; }

class WaylandActivationTest : public WaylandTest, public ::testing::WithParamInterface<Activation> {};

// The compositor keeps the focus where it is unless an activation brings a
// token it handed out: the second launch's token must reach the window.
TEST_P(WaylandActivationTest, ASecondLaunchFocusesTheShownWindowWithTheLaunchersToken) {
  const auto& activation = GetParam();
  auto& program = launch({});
  ASSERT_TRUE(start_on_service_page(program).has_value());

  // Another program's window opens over it and takes the focus.
  auto started = Process::start({WAYLAND_TEST_CLIENT_PATH, "window"}, log_dir_ / "other-window.log");
  ASSERT_TRUE(started.has_value());
  programs_.push_back(std::move(*started));
  const Process& other = programs_.back();
  ASSERT_TRUE(eventually(
      [&] {
        const auto window = wl_->focused();
        return window && window->pid == other.pid();
      },
      5s))
      << "the other window did not take the focus";

  std::vector<std::string> environment;
  if (!activation.variable.empty()) {
    const auto token = wl_->activation_token();
    ASSERT_TRUE(token.has_value()) << "the compositor handed out no token";
    environment.push_back(activation.variable + "=" + *token);
  }
  auto& second = launch({}, environment);
  const auto ended = second.wait_exit(20s);
  ASSERT_TRUE(ended.has_value()) << "the second launch is still running";
  EXPECT_TRUE(ended->exited && ended->code == 0) << "second launch: " << describe(*ended);

  if (activation.focuses) {
    EXPECT_TRUE(eventually([&] { return focused(program); }, 5s)) << "the window did not get the focus";
  } else {
    EXPECT_FALSE(eventually([&] { return focused(program); }, 2s))
        << "the window took the focus without a token: the test cannot tell the token's work";
  }
  EXPECT_TRUE(window_of(program).has_value());
}

INSTANTIATE_TEST_SUITE_P(Tokens, WaylandActivationTest,
                         ::testing::Values(Activation{"xdg_activation_token", "XDG_ACTIVATION_TOKEN", true},
                                           Activation{"desktop_startup_id", "DESKTOP_STARTUP_ID", true},
                                           Activation{"none", "", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace desktop
