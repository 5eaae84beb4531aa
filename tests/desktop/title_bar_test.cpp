// The program's own title bar pressed with the pointer as a user would, and
// the cookie file over the program's life: left alone while nothing changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"
#include "webhost/session/cookie_schedule.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// The screen of the private desktop (tests/desktop/world.sh).
constexpr int screen_width = 1920;
constexpr int screen_height = 1080;

// The bar's buttons, 46 px wide each, end at the window's right edge.
enum class Button { refresh = 3, minimise = 2, maximise = 1, close = 0 };
constexpr int button_width = 46;

// The program's cookie poll, and a time in which it has run at least once
// after the page loaded, and once more.
const auto poll_interval = webhost::session::CookieSchedule{}.poll_interval;
const auto after_first_poll = 2 * poll_interval + 2s;

class TitleBarTest : public ServiceTest {
 protected:
  // The pointer goes to the button's centre and presses the primary button
  // `presses` times, 100 ms apart.
  void press(XWindowId window, Button button, int presses = 1) {
    const auto area = x_->geometry(window);
    ASSERT_TRUE(area.has_value());
    const int x = area->x + area->width - button_width * static_cast<int>(button) - button_width / 2;
    const int y = area->y + bar_height / 2;
    const auto status = tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3",
                              "click", "--repeat", std::to_string(presses), "--delay", "100", "1"});
    ASSERT_TRUE(status && status->exited && status->code == 0) << "xdotool failed";
  }

  bool has_state(XWindowId window, const std::string& state) {
    const auto states = x_->atom_names(window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), state) != states.end();
  }

  bool maximised(XWindowId window) {
    return has_state(window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           has_state(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
  }

  bool not_maximised(XWindowId window) {
    return !has_state(window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           !has_state(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
  }

  bool iconic(XWindowId window) {
    constexpr unsigned long iconic_state = 3;
    const auto wm_state = x_->cardinals(window, "WM_STATE");
    return (wm_state && !wm_state->empty() && wm_state->front() == iconic_state) ||
           has_state(window, "_NET_WM_STATE_HIDDEN");
  }

  fs::path cookie_file() const { return data_dir_ / "cookies.json"; }
};

TEST_F(TitleBarTest, RefreshLoadsTheStartPageAgain) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_FALSE(HasFailure());
  ASSERT_NE(find_request(0, service_host, "GET", home_path), std::string::npos);

  const std::size_t before = requests().size();
  press(window, Button::refresh);
  EXPECT_TRUE(eventually(
      [&] { return find_request(before, service_host, "GET", home_path) != std::string::npos; }, 20s))
      << "no new request for the start page after the refresh press";
  EXPECT_TRUE(program.running());
}

TEST_F(TitleBarTest, MaximiseTogglesAndTwoQuickPressesActOnce) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_FALSE(HasFailure());
  // Top right on the screen, the button stays under the pointer when the
  // window fills the screen: the second of two quick presses lands on it too.
  const int left = screen_width - window_width;
  ASSERT_TRUE(tool({"xdotool", "windowmove", hex(window), std::to_string(left), "0"}).has_value());
  ASSERT_TRUE(eventually(
      [&] {
        const auto area = x_->geometry(window);
        return area && area->x == left && area->y == 0;
      },
      10s))
      << "the window did not move to the top right";
  ASSERT_TRUE(not_maximised(window));

  press(window, Button::maximise);
  ASSERT_TRUE(eventually([&] { return maximised(window); }, 10s)) << "one press did not maximise";
  ASSERT_TRUE(eventually(
      [&] {
        const auto area = x_->geometry(window);
        return area && area->width == screen_width && area->height == screen_height;
      },
      10s))
      << "the maximised window does not fill the screen";

  press(window, Button::maximise);
  ASSERT_TRUE(eventually([&] { return not_maximised(window); }, 10s)) << "a second press did not restore";
  ASSERT_TRUE(eventually(
      [&] {
        const auto area = x_->geometry(window);
        return area && area->x == left && area->y == 0 && area->width == window_width;
      },
      10s))
      << "the restored window is not back at its place";

  press(window, Button::maximise, 2);
  ASSERT_TRUE(eventually([&] { return maximised(window); }, 10s)) << "two quick presses did not maximise";
  // Acting twice would restore it right after.
  EXPECT_FALSE(eventually([&] { return !maximised(window); }, 2s)) << "two presses 100 ms apart acted twice";
  EXPECT_TRUE(program.running());
}

// A page that keeps presses at the top of the window to itself, with its
// own capturing listeners and an invisible frame above the bar: the bar's
// buttons still act, once a press.
TEST_F(TitleBarTest, APageCannotSwallowTheBarsPresses) {
  const char* control = std::getenv("SERVICE_CONTROL");
  ASSERT_NE(control, nullptr) << "no SERVICE_CONTROL: run inside tests/service/service-world.sh";
  std::ofstream(control, std::ios::trunc) << "swallow-bar\n";
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(eventually([&] { return find_request(0, "elsewhere.example", "GET", "/") != std::string::npos; }, 10s))
      << "the frame over the bar never loaded";
  watch_for(1s);  // laid out above the bar

  press(window, Button::maximise);
  EXPECT_TRUE(eventually([&] { return maximised(window); }, 10s)) << "the page swallowed the press";
  press(window, Button::maximise);
  EXPECT_TRUE(eventually([&] { return not_maximised(window); }, 10s)) << "the second press was swallowed";
  press(window, Button::minimise);
  EXPECT_TRUE(eventually([&] { return iconic(window) && !x_->viewable(window); }, 10s))
      << "minimise was swallowed";
  std::ofstream(control, std::ios::trunc);
}

TEST_F(TitleBarTest, MinimiseIconifiesTheWindow) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_FALSE(HasFailure());
  press(window, Button::minimise);
  EXPECT_TRUE(eventually([&] { return iconic(window) && !x_->viewable(window); }, 10s))
      << "the window is not iconified";
  EXPECT_TRUE(program.running());
}

// The close button, with the other ways of closing: CloseTest in desktop_test.cpp.

TEST_F(TitleBarTest, CookieFileIsNotWrittenAgainWhileNothingChanges) {
  auto& program = launch({});
  ASSERT_TRUE(sign_in_and_return_home(program).has_value());
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(cookie_file()); }, 30s)) << "no cookie file";
  watch_for(after_first_poll);

  const auto settled = file_stamp(cookie_file());
  ASSERT_TRUE(settled.has_value());
  watch_for(2 * poll_interval + 1s);  // two polls that find nothing new
  const auto later = file_stamp(cookie_file());
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->inode, settled->inode) << "the cookie file was replaced while nothing changed";
  EXPECT_EQ(later->modified_ns, settled->modified_ns) << "the cookie file was written while nothing changed";
}

}  // namespace
}  // namespace desktop
