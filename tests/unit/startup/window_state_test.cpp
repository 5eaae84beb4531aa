// When the main window shows itself, and what closing, focusing and opacity do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <locale>
#include <sstream>

#include "framework/testing/scratch_app.h"
#include "startup_fixture.h"
#include "traybase/tray_base_state.h"
#include "traybase/window_state.h"

namespace startup_test {
namespace {

using fw::PageLoadEvent;

int count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

TEST_F(Startup, ShowsTheWindowOnceAtStartAndNotAgainAfterTheLoad) {
  start();
  auto& window = main_window();
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.always_on_top) << "the raise must not leave the window on top";
  // The visible flag alone could not tell one show from two, so the recorded calls are counted.
  EXPECT_EQ(count(window.calls, "show"), 1);

  // The end of the page load is raised by hand. If it led to another show, the count would be 2.
  probe.page_load("main", PageLoadEvent::Phase::finished, "lumenbox://app/index.html");
  probe.run_pending();
  EXPECT_EQ(count(window.calls, "show"), 1);
  EXPECT_TRUE(traybase::main_window_flags(app())->main_window_shown_once.load());
}

// One way to ask for a hidden start: by the arguments, or by the stored setting with no arguments
// at all.
struct HiddenStart {
  const char* name;
  std::vector<std::string> args;
  bool setting;
};

void PrintTo(const HiddenStart& c, std::ostream* out) { *out << c.name; }

class StartsHidden : public Startup, public ::testing::WithParamInterface<HiddenStart> {};

TEST_P(StartsHidden, NeverShowsByItselfButASecondLaunchShows) {
  if (GetParam().setting) {
    write_file(settings_path(), R"({"opacity": 1.0, "startMinimised": true})");
  }
  start(GetParam().args);
  probe.page_load("main", PageLoadEvent::Phase::finished, "lumenbox://app/index.html");
  ASSERT_TRUE(wait_for_home_page());
  // Whatever else is still on its way (the desktop's appearance, say, late
  // under load) runs too; none of it may show the window.
  for (int round = 0; round < 20 && probe.wait_and_run(300); ++round) {
  }
  EXPECT_FALSE(probe.wait_for_task(300)) << "tasks kept coming";
  EXPECT_FALSE(main_window().visible);
  EXPECT_EQ(count(main_window().calls, "show"), 0);

  probe.second_instance({}, "/");
  probe.run_pending();
  EXPECT_TRUE(main_window().visible);
}

// The switch counts at any position, and unknown arguments beside it neither cancel it nor cause
// an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartsHidden,
    ::testing::Values(HiddenStart{"switch_alone", {"--start-minimised"}, false},
                      HiddenStart{"switch_last", {"--verbose", "x", "--start-minimised"}, false},
                      HiddenStart{"switch_first", {"--start-minimised", "--other"}, false},
                      HiddenStart{"setting", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Startup, SwitchIsMatchedExactly) {
  // The near misses differ by one letter, by case, by an attached value and by the missing dashes.
  // The comparison is of whole arguments, not of prefixes.
  EXPECT_FALSE(traybase::has_start_minimised_switch({"--start-minimized", "--Start-minimised",
                                                     "--start-minimised=1", "start-minimised"}));
  EXPECT_TRUE(traybase::has_start_minimised_switch({"a", "--start-minimised"}));
}

TEST_F(Startup, ClosingTheMainWindowHidesItUntilTheAppIsQuitting) {
  start();
  EXPECT_TRUE(probe.close_request("main")) << "the close is prevented";
  probe.run_pending();
  EXPECT_FALSE(main_window().visible);
  // Hiding also clears the active flag, which the code must do itself, since no focus event is
  // raised in this test.
  EXPECT_FALSE(traybase::main_window_flags(app())->main_window_active.load());

  // The same request now goes through. Without the quitting flag the handler would keep the window
  // open and only hide it.
  traybase::set_app_quitting(app(), true);
  EXPECT_FALSE(probe.close_request("main")) << "a quitting app really closes it";
}

TEST_F(Startup, OtherWindowsCloseNormally) {
  start();
  fw::WindowOptions options;
  // Only the label differs from the main window's, and it alone decides whether a close is turned
  // into a hide.
  options.label = "other";
  ASSERT_TRUE(app().create_window(options).ok());
  EXPECT_FALSE(probe.close_request("other"));
}

TEST_F(Startup, FocusOfTheMainWindowIsTracked) {
  start();
  probe.focus("main", false);
  EXPECT_FALSE(traybase::main_window_flags(app())->main_window_active.load());
  probe.focus("main", true);
  EXPECT_TRUE(traybase::main_window_flags(app())->main_window_active.load());
}

TEST_F(Startup, WatchdogShowsAWindowWhoseFirstShowWasLost) {
  probe.refuse_posts(true);  // the start-up show runs directly and fails…
  probe.fail_operation("show", "not yet");
  probe.fail_operation("present", "not yet");
  start();
  auto flags = traybase::main_window_flags(app());
  // …but the flags say it was shown; make the watchdog see a window that never came up.
  flags->main_window_active = false;
  flags->main_window_shown_once = false;
  probe.clear_faults();
  probe.refuse_posts(false);
  // The restore's home page load and the desktop's appearance may come first.
  for (int task = 0; task < 5 && !main_window().visible; ++task)
    ASSERT_TRUE(probe.wait_and_run(3000)) << "the watchdog asks for a show";
  EXPECT_TRUE(main_window().visible);
}

// What the page is told, not how: the script that sets the page's own
// opacity to the value asked when the native window cannot, and the one that
// clears it when it can (else the page would stay faded under an opaque window).
TEST_F(Startup, PageStyleCarriesOpacityWhenTheNativeWindowCannot) {
  start();
  probe.no_native_window(true);
  const auto before = main_window().evaluated.size();
  traybase::set_window_opacity(app(), 0.5);
  ASSERT_EQ(main_window().evaluated.size(), before + 1);
  EXPECT_EQ(main_window().evaluated.back(), traybase::page_opacity_script(0.5));

  probe.no_native_window(false);
  traybase::set_window_opacity(app(), 0.5);
  ASSERT_EQ(main_window().evaluated.size(), before + 2);
  EXPECT_EQ(main_window().evaluated.back(), traybase::page_opacity_script(std::nullopt)) << "the page stays faded";
  EXPECT_DOUBLE_EQ(main_window().opacity, 128.0 / 255.0) << "0.5 becomes alpha 128";
}

TEST(ShowMainWindow, AShowAskedForBeforeTheWindowExistsFindsItALittleLater) {
  fw::testing::ScratchApp scratch("show-retry");
  scratch.probe.start();
  fw::AppHandle& app = *scratch.app;
  traybase::show_main_window_now(app);  // no window yet; the loop is not held up
  fw::WindowOptions options;
  options.label = "main";
  // The window is created hidden, so if it is visible at the end, that can only come from the
  // earlier request.
  options.visible = false;
  ASSERT_TRUE(app.create_window(options).ok());
  ASSERT_TRUE(scratch.probe.wait_and_run(1000)) << "a later look on the loop's timer";
  EXPECT_TRUE(scratch.probe.window("main")->visible);
}

// The numbers in a script, as a CSS or JavaScript parser reads them: digits
// with at most one decimal point, and an exponent.
std::vector<std::string> numbers_in(const std::string& script) {
  auto digit = [&](std::size_t at) { return at < script.size() && std::isdigit(static_cast<unsigned char>(script[at])); };
  std::vector<std::string> found;
  for (std::size_t at = 0; at < script.size();) {
    if (!digit(at) && !(script[at] == '.' && digit(at + 1))) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (digit(at)) ++at;
    if (at < script.size() && script[at] == '.' && digit(at + 1))
      for (++at; digit(at);) ++at;
    if (at < script.size() && (script[at] == 'e' || script[at] == 'E')) {
      std::size_t exponent = at + 1;
      if (exponent < script.size() && (script[exponent] == '+' || script[exponent] == '-')) ++exponent;
      if (digit(exponent))
        for (at = exponent; digit(at);) ++at;
    }
    found.push_back(script.substr(start, at - start));
  }
  return found;
}

// Each opacity reaches the page as one number that reads back as itself (a
// decimal comma, say, would split it in two), and the clearing script names
// none.
TEST(PageOpacityScript, CarriesTheValueAsOneNumberThatReadsBackAsItself) {
  for (const double opacity : {0.0, 0.35, 0.5, 1.0 / 3.0, 1.0}) {
    const auto numbers = numbers_in(traybase::page_opacity_script(opacity));
    ASSERT_EQ(numbers.size(), 1u) << traybase::page_opacity_script(opacity);
    std::istringstream text(numbers.front());
    text.imbue(std::locale::classic());
    double read = -1;
    text >> read;
    EXPECT_EQ(read, opacity) << numbers.front();
  }
  EXPECT_NE(traybase::page_opacity_script(0.35), traybase::page_opacity_script(0.5));
  EXPECT_TRUE(numbers_in(traybase::page_opacity_script(std::nullopt)).empty());
}

}  // namespace
}  // namespace startup_test
