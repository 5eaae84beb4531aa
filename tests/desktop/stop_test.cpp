// The sign-in survives the program stopping, whichever way it stops: a change
// to the sign-in that no save has kept yet is saved on the way out, and after
// a kill the last save is whole. Either way the next start sends the changed
// sign-in with its very first request.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/desktop/desk_fixture.h"
#include "tests/desktop/tray_host.h"
#include "tests/desktop/tray_panel.h"
#include "tests/desktop/window_cases.h"
#include "webhost/session/cookie_schedule.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* renewed_cookie = "X-APPLE-WEBAUTH-TOKEN";
const auto poll_interval = webhost::session::CookieSchedule{}.poll_interval;

enum class Stop { sigterm, sigkill, tray_quit, ctrl_q, title_bar_close_then_tray_quit };

struct StopCase {
  const char* name;
  Stop stop;
};

const StopCase stop_cases[] = {
    {"Sigterm", Stop::sigterm},
    {"Sigkill", Stop::sigkill},
    {"TrayQuit", Stop::tray_quit},
    {"CtrlQ", Stop::ctrl_q},
    {"TitleBarCloseThenTrayQuit", Stop::title_bar_close_then_tray_quit},
};

class StopTest : public DeskTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  fs::path cookie_file() const { return data_dir_ / "cookies.json"; }
  // A kill leaves no time to save: only what was saved before it survives.
  bool saves_on_the_way_out() const { return GetParam().stop != Stop::sigkill; }

  // What comes before the stop itself and may give the poll its chance: the
  // title bar's close hides the window first.
  void before_stop(Process& program, XWindowId window) {
    if (GetParam().stop != Stop::title_bar_close_then_tray_quit) return;
    const auto area = x_->geometry(window);
    ASSERT_TRUE(area.has_value());
    ASSERT_TRUE(click(window, close_button_x(area->width), bar_height / 2));
    ASSERT_TRUE(eventually([&] { return !x_->viewable(window); }, 10s)) << "the title bar's close did not hide";
    EXPECT_TRUE(program.running()) << "the title bar's close ended the program";
  }

  // The window back on screen for another try, when `before_stop` hid it.
  void undo_before_stop(Process& program, XWindowId window) {
    if (!x_->viewable(window)) expect_second_launch_shows(program);
  }

  void stop(Process& program) {
    switch (GetParam().stop) {
      case Stop::sigterm: program.signal(SIGTERM); return;
      case Stop::sigkill: program.signal(SIGKILL); return;
      case Stop::ctrl_q: ASSERT_TRUE(keys({"ctrl+q"})); return;
      case Stop::tray_quit:
      case Stop::title_bar_close_then_tray_quit:
        ASSERT_TRUE(panel_.click(TrayPanel::item_name(program.pid()), "Quit"));
        return;
    }
  }

  void expect_stopped_as_asked(const ExitStatus& ended) {
    if (GetParam().stop == Stop::sigkill)
      EXPECT_FALSE(ended.exited) << describe(ended);
    else
      EXPECT_TRUE(ended.exited && ended.code == 0) << describe(ended);
  }

  TrayPanel panel_;
};

TEST_P(StopTest, TheNextStartSendsTheLastSignInChangeWithItsFirstRequest) {
  // Without a tray the title bar's close minimises instead of hiding.
  const bool needs_tray = GetParam().stop == Stop::title_bar_close_then_tray_quit;
  const auto tray_host = needs_tray ? start_tray_host(log_dir_) : std::optional<Process>{};
  ASSERT_TRUE(tray_host.has_value() || !needs_tray) << "no tray host";
  auto& first = launch({});
  ASSERT_TRUE(sign_in_and_return_home(first).has_value());
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(cookie_file()); }, 30s)) << "no cookie file";
  const std::string item = TrayPanel::item_name(first.pid());
  ASSERT_TRUE(eventually([&] { return panel_.has_owner(item); }, 30s)) << "the tray item never came on the bus";
  const auto windows = main_windows(first);
  ASSERT_FALSE(windows.empty());
  const auto window = windows.front();

  // The page renews the sign-in with a script: no page loads, so only the
  // poll or the save on the way out can keep it. Should the poll come first
  // where the stop must do the saving, the page renews it once more.
  std::string renewed;
  bool stopped = false;
  std::optional<FileStamp> unsaved;  // the cookie file as the stop found it
  for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
    const auto before = file_stamp(cookie_file());
    const std::size_t from = mark();
    ASSERT_TRUE(press_place(window, Place::renew_session));
    std::size_t seen = std::string::npos;
    ASSERT_TRUE(eventually(
        [&] { return (seen = find_request(from, service_host, "GET", "/session/renewed")) != std::string::npos; },
        20s))
        << "the page did not renew the sign-in";
    renewed = cookie_value(requests()[seen].cookie, renewed_cookie);
    if (!saves_on_the_way_out()) {
      // The poll's save, awaited: the kill must find the renewal kept.
      ASSERT_TRUE(eventually([&] { return file_stamp(cookie_file()) != before; }, 2 * poll_interval + 5s))
          << "the poll did not save the renewal";
    }
    before_stop(first, window);
    ASSERT_FALSE(HasFatalFailure());
    if (saves_on_the_way_out() && file_stamp(cookie_file()) != before) {
      undo_before_stop(first, window);
      ASSERT_FALSE(HasFatalFailure());
      continue;
    }
    unsaved = before;
    stop(first);
    ASSERT_FALSE(HasFatalFailure());
    stopped = true;
  }
  ASSERT_TRUE(stopped) << "the poll saved every renewal before the program could be stopped";
  ASSERT_FALSE(renewed.empty());
  const auto ended = first.wait_exit(20s);
  ASSERT_TRUE(ended.has_value()) << "still running 20 s after the stop";
  expect_stopped_as_asked(*ended);
  if (saves_on_the_way_out()) {
    EXPECT_NE(file_stamp(cookie_file()), unsaved) << "the cookie file was not written on the way out";
  }

  const std::size_t second_run = mark();
  auto& second = launch({});
  EXPECT_TRUE(eventually([&] { return said(second, "[cookies] restored persisted Apple cookies"); }, 30s));
  std::size_t home = std::string::npos;
  ASSERT_TRUE(eventually(
      [&] { return (home = find_request(second_run, service_host, "GET", home_path)) != std::string::npos; },
      30s))
      << "the new run never asked for the start page";
  EXPECT_EQ(cookie_value(requests()[home].cookie, renewed_cookie), renewed)
      << "the first request of the new run does not carry the renewed sign-in";
  EXPECT_TRUE(second.running());
}

INSTANTIATE_TEST_SUITE_P(WaysOfStopping, StopTest, ::testing::ValuesIn(stop_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace desktop
