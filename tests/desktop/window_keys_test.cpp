// The window's own keyboard shortcuts, the page's zoom and full screen, with
// the real engine: what the window takes, what still reaches the page, and
// what the page is told.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/desktop/desk_fixture.h"

namespace desktop {
namespace {

inline constexpr int screen_width = 1920;
inline constexpr int screen_height = 1080;

// A spot of the desk page that takes no clicks of its own: the focus goes to
// the page and nothing else happens.
inline constexpr int quiet_x = 900;
inline constexpr int quiet_y = 500;

class WindowKeysTest : public DeskTest {
 protected:
  // The width of the page's viewport in CSS pixels, as its last resize or
  // load report from `from` on says.
  int reported_width(std::size_t from) {
    int width = -1;
    for (const char* what : {"loaded", "resize"})
      for (const auto& event : desk_events(what, from)) width = std::atoi(event.field("width").c_str());
    return width;
  }
  bool width_becomes(int width, std::size_t from) {
    return eventually([&] { return reported_width(from) == width; }, 10s);
  }
  std::optional<double> stored_zoom() {
    const auto settings = read_settings();
    if (!settings.is_object() || !settings.contains("zoomLevel") || !settings["zoomLevel"].is_number())
      return std::nullopt;
    return settings["zoomLevel"].get<double>();
  }
  bool covers_screen(XWindowId window) {
    const auto area = x_->geometry(window);
    return area && area->x == 0 && area->y == 0 && area->width == screen_width &&
           area->height == screen_height;
  }
  bool window_sized(XWindowId window) {
    const auto area = x_->geometry(window);
    return area && area->width == window_width && area->height == window_height;
  }
  // The title bar's colour across the top of the window, left of its buttons.
  bool bar_drawn(XWindowId window) {
    const auto area = x_->geometry(window);
    if (!area) return false;
    const auto band = x_->capture({area->x, area->y + 4, area->width - bar_buttons_width, bar_height - 8});
    if (!band || band->pixels.empty()) return false;
    return (band->count(bar_light) + band->count(bar_dark)) * 10 >= band->pixels.size() * 9;
  }
};

TEST_F(WindowKeysTest, OnlyTheWindowsOwnCombinationsAreKeptFromThePage) {
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(click_desk(window, quiet_x, quiet_y));
  const std::size_t from = mark();
  // Shortcuts in between keys of the page's own; the last key marks the end.
  ASSERT_TRUE(keys({"a", "ctrl+0", "ctrl+a", "Escape", "ctrl+minus", "Left", "alt+Up", "ctrl+shift+r",
                    "ctrl+0", "F1", "alt+x", "b"}));
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& event : desk_events("key", from))
          if (event.field("key") == "b") return true;
        return false;
      },
      10s))
      << "the last key never reached the page";
  std::vector<std::string> reached;
  for (const auto& event : desk_events("key", from)) {
    std::string key = event.field("key");
    if (key == "Control" || key == "Alt" || key == "Shift") continue;
    if (event.field("ctrl") == "true") key = "ctrl+" + key;
    if (event.field("alt") == "true") key = "alt+" + key;
    reached.push_back(key);
  }
  const std::vector<std::string> expected{"a",  "ctrl+a", "Escape", "ArrowLeft", "alt+ArrowUp",
                                          "ctrl+R", "F1", "alt+x", "b"};
  EXPECT_EQ(reached, expected);
  EXPECT_TRUE(program.running());
}

TEST_F(WindowKeysTest, ReloadAndHistoryKeysActOnThePage) {
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(click_desk(window, quiet_x, quiet_y));
  const struct {
    const char* key;
    const char* loads;  // the page the window then asks for
  } cases[] = {
      {"ctrl+r", "/desk"}, {"F5", "/desk"}, {"alt+Left", home_path}, {"alt+Right", "/desk"},
  };
  for (const auto& c : cases) {
    const std::size_t from = mark();
    ASSERT_TRUE(keys({c.key}));
    EXPECT_TRUE(eventually([&] { return find_request(from, service_host, "GET", c.loads) != std::string::npos; },
                           10s))
        << c.key << " did not load " << c.loads;
    // The next key goes to the page once it has loaded.
    if (std::string(c.loads) == "/desk")
      ASSERT_TRUE(await_event("loaded", from)) << "after " << c.key;
    else
      ASSERT_TRUE(eventually([&] { return find_request(from, service_host, "POST", "/photos/loaded") != std::string::npos; },
                             10s));
    ASSERT_TRUE(click_desk(window, quiet_x, quiet_y));
  }
  EXPECT_TRUE(program.running());
}

// Ctrl+Q, with the sign-in it keeps, is one of the ways of stopping in stop_test.cpp.
TEST_F(WindowKeysTest, CtrlWHidesTheWindowAndTheProgramKeepsRunning) {
  auto& first = launch({});
  const auto window = start_signed_out(first);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(click(window, quiet_x, quiet_y));
  ASSERT_TRUE(keys({"ctrl+w"}));
  EXPECT_TRUE(eventually([&] { return !x_->viewable(window); }, 5s)) << "Ctrl+W did not hide the window";
  watch_for(500ms);
  EXPECT_TRUE(first.running()) << "Ctrl+W ended the program";
  expect_second_launch_shows(first);
}

TEST_F(WindowKeysTest, ZoomStepsByKeyAndWheelAndIsRememberedAcrossRestarts) {
  // A value of a later version: kept through every save.
  write_settings({{"opacity", 1.0}, {"alwaysOnTop", false}, {"startMinimised", false},
                  {"aLaterSetting", {{"kept", true}}}});
  auto& first = launch({});
  const auto window = open_desk(first);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(reported_width(0), window_width);
  ASSERT_TRUE(click_desk(window, quiet_x, quiet_y));

  std::size_t from = mark();
  ASSERT_TRUE(keys({"ctrl+plus", "ctrl+plus"}));
  EXPECT_TRUE(width_becomes(1024, from)) << "two steps in are 125 %; width " << reported_width(from);
  EXPECT_EQ(stored_zoom(), 1.25);

  from = mark();
  const auto area = x_->geometry(window);
  ASSERT_TRUE(area);
  const auto turned = tool({"xdotool", "mousemove", std::to_string(area->x + quiet_x),
                            std::to_string(area->y + quiet_y), "keydown", "ctrl", "click", "4", "keyup", "ctrl"});
  ASSERT_TRUE(turned && turned->exited && turned->code == 0);
  EXPECT_TRUE(width_becomes(853, from)) << "Ctrl and the wheel away is one step in, 150 %";
  EXPECT_EQ(stored_zoom(), 1.5);
  for (const auto& wheel : desk_events("wheel", from))
    EXPECT_NE(wheel.field("ctrl"), "true") << "the page scrolled with the zoom's wheel turn";

  from = mark();
  ASSERT_TRUE(keys({"ctrl+minus"}));
  EXPECT_TRUE(width_becomes(1024, from));
  EXPECT_EQ(stored_zoom(), 1.25);
  EXPECT_EQ(read_settings()["aLaterSetting"], nlohmann::json({{"kept", true}}));

  ASSERT_TRUE(keys({"ctrl+q"}));
  ASSERT_TRUE(first.wait_exit(15s).has_value());

  const std::size_t second_run = mark();
  auto& second = launch({});
  // Its start page is at 125 % already, its places with it.
  const auto again = open_desk(second, 1.25);
  ASSERT_FALSE(HasFailure());
  // The desk of the second run loads at the remembered level.
  const auto loads = desk_events("loaded", second_run);
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(std::atoi(loads.front().field("width").c_str()), 1024);

  ASSERT_TRUE(click_desk(again, quiet_x, quiet_y));
  from = mark();
  ASSERT_TRUE(keys({"ctrl+0"}));
  EXPECT_TRUE(width_becomes(window_width, from));
  EXPECT_EQ(stored_zoom(), 1.0);
  EXPECT_EQ(read_settings()["aLaterSetting"], nlohmann::json({{"kept", true}}));
}

TEST_F(WindowKeysTest, ThePagesFullScreenCoversTheScreenAndEscOrThePageLeavesIt) {
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  // Leaving by Esc, then by the page's own button (at the player's top left).
  for (const bool by_esc : {true, false}) {
    std::size_t from = mark();
    ASSERT_TRUE(click_desk(window, 170, 140));  // the page's full-screen button
    const auto entered = await_event("fullscreenchange", from);
    ASSERT_TRUE(entered) << "the page did not go full screen";
    EXPECT_EQ(entered->field("fullscreen"), "player");
    EXPECT_TRUE(eventually([&] { return covers_screen(window); }, 5s)) << "the window does not cover the screen";

    from = mark();
    if (by_esc)
      ASSERT_TRUE(keys({"Escape"}));
    else
      ASSERT_TRUE(click(window, 100, 20));
    const auto left = await_event("fullscreenchange", from);
    ASSERT_TRUE(left) << "the page was not told it left full screen, by " << (by_esc ? "Esc" : "its own button");
    EXPECT_EQ(left->field("fullscreen"), "");
    EXPECT_TRUE(eventually([&] { return window_sized(window); }, 5s)) << "the window did not return to its size";
  }
  EXPECT_TRUE(eventually([&] { return bar_drawn(window); }, 5s)) << "the title bar did not come back";
}

TEST_F(WindowKeysTest, F11PutsTheWholePageInFullScreenWithoutTheTitleBar) {
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(click_desk(window, quiet_x, quiet_y));
  std::size_t from = mark();
  ASSERT_TRUE(keys({"F11"}));
  const auto entered = await_event("fullscreenchange", from);
  ASSERT_TRUE(entered) << "F11 did not put the page in full screen";
  EXPECT_EQ(entered->field("fullscreen"), "HTML");
  EXPECT_TRUE(eventually([&] { return covers_screen(window); }, 5s)) << "the window does not cover the screen";
  EXPECT_TRUE(eventually([&] { return !bar_drawn(window); }, 5s)) << "the title bar shows in full screen";
  // A press at the top is the page's now: it does not move the window.
  const auto dragged = tool({"xdotool", "mousemove", "400", "10", "mousedown", "1", "mousemove", "600", "200",
                             "mouseup", "1"});
  ASSERT_TRUE(dragged && dragged->exited);
  watch_for(500ms);
  EXPECT_TRUE(covers_screen(window)) << "a drag at the top moved the full-screen window";

  from = mark();
  ASSERT_TRUE(keys({"F11"}));
  const auto left = await_event("fullscreenchange", from);
  ASSERT_TRUE(left) << "F11 again did not leave full screen";
  EXPECT_EQ(left->field("fullscreen"), "");
  EXPECT_TRUE(eventually([&] { return window_sized(window); }, 5s));
  EXPECT_TRUE(eventually([&] { return bar_drawn(window); }, 5s)) << "the title bar did not come back";
}

}  // namespace
}  // namespace desktop
