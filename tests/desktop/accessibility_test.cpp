// The program as a screen reader meets it: over the real accessibility bus
// (at-spi2-core, started by the world's session bus) with the toolkit's and
// the engine's bridges on, the engine's web process in its sandbox. The
// title bar's controls are found by their names, pressed through their
// actions, and reached and left with the keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/screen_reader.h"
#include "tests/desktop/tray_host.h"

namespace desktop {
namespace {

using Node = AccessibleNode;

// The bar's controls in the order a screen reader lists them (the window
// not maximised).
const std::vector<std::string> control_names{"Refresh", "Minimize", "Maximize", "Close"};

class AccessibilityTest : public ServiceTest {
 protected:
  void SetUp() override {
    // As on a user's desktop: the toolkit loads its bridge to the bus.
    ::unsetenv("NO_AT_BRIDGE");
    ServiceTest::SetUp();
    ASSERT_EQ(atspi_init(), 0) << "libatspi did not start";
  }

  // The program's entry on the accessibility bus, as its process.
  Node application(const Process& program) {
    Node found;
    eventually([&] { return (found = application_of(program.pid())) != nullptr; }, 20s);
    return found;
  }

  // The title bar as the engine hands it over: the landmark "Window" inside the page.
  Node title_bar(AtspiAccessible* app) {
    Node bar;
    eventually(
        [&] {
          bar = find_node(app, [](AtspiAccessible* node) {
            return name_of(node) == "Window" && role_of(node) == "landmark";
          });
          return bar != nullptr;
        },
        20s);
    return bar;
  }

  Node control(AtspiAccessible* bar, const std::string& name) {
    return find_node(bar, [&](AtspiAccessible* node) {
      return role_of(node) == "push button" && name_of(node) == name;
    });
  }

  // The control's one action, as a screen reader performs it.
  bool press(AtspiAccessible* bar, const std::string& name) {
    Node button = control(bar, name);
    if (!button) return false;
    AtspiAction* action = atspi_accessible_get_action_iface(button.get());
    if (action == nullptr) return false;
    const bool done = atspi_action_get_n_actions(action, nullptr) > 0 &&
                      atspi_action_do_action(action, 0, nullptr) != FALSE;
    g_object_unref(action);
    return done;
  }

  // The name of the bar's control that has the keyboard focus, "" for none.
  std::string focused_control(AtspiAccessible* bar) {
    Node focused = find_node(bar, [](AtspiAccessible* node) {
      return role_of(node) == "push button" && has_state(node, ATSPI_STATE_FOCUSED);
    });
    return focused ? name_of(focused.get()) : "";
  }

  bool keys(const std::vector<std::string>& names) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "80"};
    argv.insert(argv.end(), names.begin(), names.end());
    const auto status = tool(argv);
    return status && status->exited && status->code == 0;
  }

  bool has_net_state(XWindowId window, const std::string& state) {
    const auto states = x_->atom_names(window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), state) != states.end();
  }
  bool maximised(XWindowId window) {
    return has_net_state(window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           has_net_state(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
  }
  bool iconic(XWindowId window) {
    const auto wm_state = x_->cardinals(window, "WM_STATE");
    return (wm_state && !wm_state->empty() && wm_state->front() == 3) ||
           has_net_state(window, "_NET_WM_STATE_HIDDEN");
  }
};

TEST_F(AccessibilityTest, AScreenReaderFindsTheProgramAndPressesTheTitleBarsControls) {
  auto tray_host = start_tray_host(log_dir_);
  ASSERT_TRUE(tray_host.has_value()) << "no tray host";
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_FALSE(HasFailure());

  const Node app = application(program);
  ASSERT_NE(app, nullptr) << "the program is not on the accessibility bus";
  // The program's name as the desktop knows it (its command), and its window's title.
  EXPECT_EQ(name_of(app.get()), "lumenbox");
  EXPECT_NE(find_node(app.get(), [](AtspiAccessible* node) {
              return role_of(node) == "frame" && name_of(node) == window_title;
            }),
            nullptr)
      << "no frame named " << window_title;
  const Node bar = title_bar(app.get());
  ASSERT_NE(bar, nullptr) << "the page's title bar is not on the accessibility bus";
  for (const auto& name : control_names)
    EXPECT_NE(control(bar.get(), name), nullptr) << "no button named " << name << " in the title bar";
  ASSERT_FALSE(HasFailure());

  const std::size_t before = requests().size();
  ASSERT_TRUE(press(bar.get(), "Refresh"));
  EXPECT_TRUE(eventually(
      [&] { return find_request(before, service_host, "GET", home_path) != std::string::npos; }, 20s))
      << "Refresh pressed through its action did not load the start page again";
  ASSERT_TRUE(eventually([&] { return shows_service_page(window); }, 30s));

  // The reloaded page has a new bar.
  Node again = title_bar(app.get());
  ASSERT_NE(again, nullptr);
  // The button says what a press does: Maximize, and Restore once maximised.
  ASSERT_TRUE(press(again.get(), "Maximize"));
  EXPECT_TRUE(eventually([&] { return maximised(window); }, 10s)) << "Maximize did not maximise";
  EXPECT_TRUE(eventually([&] { return control(again.get(), "Restore") != nullptr; }, 5s))
      << "the maximised window's button is not named Restore";
  ASSERT_TRUE(press(again.get(), "Restore"));
  EXPECT_TRUE(eventually([&] { return !maximised(window); }, 10s)) << "Restore did not restore";
  EXPECT_TRUE(eventually([&] { return control(again.get(), "Maximize") != nullptr; }, 5s))
      << "the restored window's button is not named Maximize again";

  ASSERT_TRUE(press(again.get(), "Minimize"));
  EXPECT_TRUE(eventually([&] { return iconic(window); }, 10s)) << "Minimize did not iconify";
  ASSERT_TRUE(tool({"xdotool", "windowmap", hex(window)}).has_value());
  ASSERT_TRUE(tool({"wmctrl", "-i", "-a", hex(window)}).has_value());
  ASSERT_TRUE(eventually([&] { return x_->viewable(window) && !iconic(window); }, 10s));

  ASSERT_TRUE(press(again.get(), "Close"));
  EXPECT_TRUE(eventually([&] { return !x_->viewable(window); }, 10s)) << "Close did not hide the window";
  EXPECT_FALSE(iconic(window)) << "closed is hidden, not iconified";
  EXPECT_TRUE(program.running());
}

TEST_F(AccessibilityTest, F6TakesTheKeyboardIntoTheTitleBarAndOutAgain) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_FALSE(HasFailure());
  const Node app = application(program);
  ASSERT_NE(app, nullptr) << "the program is not on the accessibility bus";
  const Node bar = title_bar(app.get());
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(focused_control(bar.get()), "") << "the bar has the focus before any key";

  ASSERT_TRUE(keys({"F6"}));
  EXPECT_TRUE(eventually([&] { return focused_control(bar.get()) == "Refresh"; }, 5s))
      << "F6 did not put the focus on the first control; it is on \"" << focused_control(bar.get()) << "\"";
  ASSERT_TRUE(keys({"Tab"}));
  EXPECT_TRUE(eventually([&] { return focused_control(bar.get()) == "Minimize"; }, 5s))
      << "Tab did not move on along the bar";
  ASSERT_TRUE(keys({"F6"}));
  EXPECT_TRUE(eventually([&] { return focused_control(bar.get()).empty(); }, 5s))
      << "a second F6 left the focus in the bar";

  // Shift+F6 leads in as well, Escape out, and Return presses what has the focus.
  ASSERT_TRUE(keys({"shift+F6"}));
  EXPECT_TRUE(eventually([&] { return focused_control(bar.get()) == "Refresh"; }, 5s)) << "Shift+F6";
  ASSERT_TRUE(keys({"Escape"}));
  EXPECT_TRUE(eventually([&] { return focused_control(bar.get()).empty(); }, 5s)) << "Escape";
  ASSERT_TRUE(keys({"F6", "Tab", "Tab", "Return"}));
  EXPECT_TRUE(eventually([&] { return maximised(window); }, 10s)) << "Return on Maximize did not maximise";
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace desktop
