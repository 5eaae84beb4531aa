/*
 * Checks which key presses are taken as shortcuts, how a zoom command moves the current level, and
 * how a stored JSON value becomes a level. The shortcut and zoom step tests loop over tables whose
 * rows pair an input with the expected result. The EXPECT macros let the loop go on after a failed
 * row, and the streamed text names that row's input.
 */
#include "webhost/shortcuts.h"

#include <gtest/gtest.h>

#include "webhost/page_zoom.h"

namespace webhost {
namespace {

// Looks for each letter separately, so their order doesn't matter: "CS" sets control and shift,
// and an empty text leaves all four flags false.
fw::KeyModifiers mods(std::string_view held) {
  fw::KeyModifiers m;
  m.control = held.find('C') != std::string_view::npos;
  m.shift = held.find('S') != std::string_view::npos;
  m.alt = held.find('A') != std::string_view::npos;
  m.meta = held.find('M') != std::string_view::npos;
  return m;
}

// Extra modifiers count against a match: Ctrl+R reloads, while Ctrl+Shift+R and Ctrl+Alt+R go to
// the page. Ctrl+plus and F6 are taken with or without Shift.
TEST(ShortcutFor, TakesOnlyItsOwnCombinations) {
  const std::optional<Shortcut> page;  // the key goes on to the page
  const struct {
    std::string_view key;
    std::string_view held;  // C ctrl, S shift, A alt, M super
    std::optional<Shortcut> shortcut;
  } cases[] = {
      {"r", "C", Shortcut::reload},
      {"F5", "", Shortcut::reload},
      {"q", "C", Shortcut::quit},
      {"w", "C", Shortcut::hide},
      {"plus", "CS", Shortcut::zoom_in},
      {"plus", "C", Shortcut::zoom_in},
      {"equal", "C", Shortcut::zoom_in},
      {"KP_Add", "C", Shortcut::zoom_in},
      {"minus", "C", Shortcut::zoom_out},
      {"KP_Subtract", "C", Shortcut::zoom_out},
      {"0", "C", Shortcut::zoom_reset},
      {"KP_0", "C", Shortcut::zoom_reset},
      {"Left", "A", Shortcut::back},
      {"Right", "A", Shortcut::forward},
      {"F11", "", Shortcut::fullscreen},
      {"p", "C", Shortcut::print},
      {"F6", "", Shortcut::switch_focus},
      {"F6", "S", Shortcut::switch_focus},
      // Everything else is the page's.
      {"r", "", page},
      {"r", "CS", page},
      {"r", "CA", page},
      {"q", "", page},
      {"p", "", page},
      {"p", "CS", page},
      {"w", "A", page},
      {"0", "", page},
      {"0", "CS", page},
      {"plus", "", page},
      {"plus", "CA", page},
      {"Left", "", page},
      {"Left", "C", page},
      {"Left", "AS", page},
      {"Right", "CA", page},
      {"F5", "C", page},
      {"F11", "S", page},
      {"F6", "C", page},
      {"F6", "A", page},
      {"Escape", "", page},
      {"a", "C", page},
      {"f", "", page},
      {"Up", "", page},
      {"space", "", page},
      {"Delete", "", page},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortcut_for(fw::KeyPress{std::string(c.key), mods(c.held)}), c.shortcut)
        << c.key << " with [" << c.held << "]";
  }
}

// A level between two steps goes to the neighbouring step in the direction asked: 1.3 goes in to
// 1.5 and out to 1.25.
TEST(NextZoom, StepsWithinHalfToThreeAndResetsToOne) {
  const struct {
    double current;
    ZoomChange change;
    double next;
  } cases[] = {
      {1.0, ZoomChange::in, 1.1},     {1.0, ZoomChange::out, 0.9},
      {1.1, ZoomChange::in, 1.25},    {0.9, ZoomChange::out, 0.8},
      {2.5, ZoomChange::in, 3.0},     {3.0, ZoomChange::in, 3.0},
      {0.67, ZoomChange::out, 0.5},   {0.5, ZoomChange::out, 0.5},
      {1.3, ZoomChange::in, 1.5},     {1.3, ZoomChange::out, 1.25},  // between steps
      {1.1001, ZoomChange::in, 1.25},                                 // on a step, nearly
      {7.0, ZoomChange::out, 3.0},    {0.1, ZoomChange::in, 0.5},  // outside: into the range
      {2.0, ZoomChange::reset, 1.0},  {0.5, ZoomChange::reset, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(next_zoom(c.current, c.change), c.next)
        << c.current << " change " << static_cast<int>(c.change);
  }
  // Stepping all the way up and down visits every step once and stops.
  double level = 1.0;
  // The loop ends when next_zoom hands back its input, so at either end it must return exactly the
  // same double.
  int steps_up = 0;
  while (next_zoom(level, ZoomChange::in) != level) level = next_zoom(level, ZoomChange::in), ++steps_up;
  EXPECT_EQ(level, max_zoom);
  EXPECT_EQ(steps_up, 7);
  int steps_down = 0;
  while (next_zoom(level, ZoomChange::out) != level) level = next_zoom(level, ZoomChange::out), ++steps_down;
  EXPECT_EQ(level, min_zoom);
  // The way down retraces the seven steps from 3.0 to 1.0, then takes five more to 0.5, hence 12.
  EXPECT_EQ(steps_down, 12);
}

// Numbers out of range are clamped, not refused, and a JSON integer counts as a number, so 2 gives
// 2.0.
TEST(ZoomFromSetting, ANumberHeldInRangeAnythingElseIsNoLevel) {
  EXPECT_EQ(zoom_from_setting(1.5), 1.5);
  EXPECT_EQ(zoom_from_setting(2), 2.0);
  EXPECT_EQ(zoom_from_setting(9.0), max_zoom);
  EXPECT_EQ(zoom_from_setting(0.1), min_zoom);
  EXPECT_EQ(zoom_from_setting(-3), min_zoom);
  // Nothing is converted: the text "1.5" and an array holding 1.5 give no level, and true isn't
  // read as 1.
  for (const auto& other : {nlohmann::json("1.5"), nlohmann::json(nullptr), nlohmann::json(true),
                            nlohmann::json::array({1.5}), nlohmann::json::object()})
    EXPECT_EQ(zoom_from_setting(other), std::nullopt) << other.dump();
}

}  // namespace
}  // namespace webhost
