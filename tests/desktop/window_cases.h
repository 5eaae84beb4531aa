#pragma once
// The cases the window must pass on every desktop, X11 (desktop_test.cpp) and
// Wayland (wayland_test.cpp) alike: each world drives them its own way, from
// this one table, so a case added here is tried on both.
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"

namespace desktop {

// A press with the primary button, dragged on by (150, 100).
struct DragCase {
  std::string name;
  int x = 0;  // where the press lands, in window coordinates
  int y = 0;
  bool moves = false;
};

inline void PrintTo(const DragCase& value, std::ostream* out) { *out << value.name; }

inline const std::vector<DragCase> drag_cases{
    {"bar_left", 300, bar_height / 2, true},
    {"bar_before_buttons", window_width - bar_buttons_width - 20, bar_height / 2, true},
    {"page_content", 300, 400, false},
    {"just_below_bar", 300, bar_height + 6, false},
};

// A start that may keep the window hidden in the tray.
struct HiddenStartCase {
  std::string name;
  std::vector<std::string> args;
  nlohmann::json settings;  // written before the start unless null
  bool starts_hidden = true;
};

inline void PrintTo(const HiddenStartCase& value, std::ostream* out) { *out << value.name; }

inline const std::vector<HiddenStartCase> hidden_start_cases{
    {"switch_alone", {"--start-minimised"}, nullptr},
    {"switch_first", {"--start-minimised", "--verbose", "photos"}, nullptr},
    {"switch_last", {"--verbose", "photos", "--start-minimised"}, nullptr},
    {"switch_between", {"--verbose", "--start-minimised", "photos"}, nullptr},
    {"setting", {}, nlohmann::json{{"startMinimised", true}}},
    {"switch_in_other_case", {"--Start-Minimised"}, nullptr, false},
};

// A way a user asks the window to close, with a tray on the desktop: it hides.
enum class CloseWay {
  title_bar_button,  // the close button of the program's own title bar
  window_manager,    // the window manager's or compositor's own close
  alt_f4,            // the window manager's key, the window focused
};

struct CloseCase {
  std::string name;
  CloseWay way;
};

inline void PrintTo(const CloseCase& value, std::ostream* out) { *out << value.name; }

inline const std::vector<CloseCase> close_cases{
    {"title_bar_button", CloseWay::title_bar_button},
    {"window_manager", CloseWay::window_manager},
    {"alt_f4", CloseWay::alt_f4},
};

// The close button is the rightmost of the bar's buttons, 46 px wide each.
inline constexpr int close_button_x(int window_width_now) { return window_width_now - 46 / 2; }

}  // namespace desktop
