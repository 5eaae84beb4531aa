/*
 * Drives a built program under sway for the Wayland tests and judges it from outside, by the
 * compositor's window list, screenshots and simulated pointer input. SetUp must succeed first, as
 * it opens the session and picks the program. Each launch then adds a process with a log of its
 * own, and the window helpers find that process's window by pid and title. TearDown stops the
 * processes, prints their logs if the test failed, and deletes the log folder.
 */
#include "tests/desktop/wayland_fixture.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace desktop {

namespace fs = std::filesystem;

void WaylandTest::SetUp() {
  const char* logs_root = std::getenv("TMPDIR");
  std::string logs = (fs::path(logs_root != nullptr ? logs_root : "/tmp") / "lumenbox-wayland-test.XXXXXX").string();
  // mkdtemp writes the real name over the X's in place, so log_dir_ can only be taken from the
  // string afterwards.
  ASSERT_NE(mkdtemp(logs.data()), nullptr);
  log_dir_ = logs;
  wl_ = WaylandSession::open(log_dir_ / "tools.log");
  ASSERT_TRUE(wl_.has_value()) << "no sway: Wayland tests run inside tests/desktop/wayland_world.sh";
  // Even an empty DISPLAY fails here, since only an unset variable gives null.
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "an X display is around: the program could use it";
  const char* program = std::getenv("LUMENBOX_PROGRAM");
  // An empty LUMENBOX_PROGRAM counts as unset and falls back to the built-in path.
  program_ = program != nullptr && *program != '\0' ? program : LUMENBOX_PROGRAM_PATH;
  ASSERT_TRUE(fs::exists(program_)) << program_ << " is not built";
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr) << "no XDG_DATA_HOME: run inside tests/desktop/wayland_world.sh";
  data_dir_ = fs::path(data_home) / app_id;
}

void WaylandTest::TearDown() {
  // Stopped before the logs are read, so that what a program writes while ending is printed too.
  for (auto& program : programs_) program.stop();
  if (HasFailure()) {
    for (const auto& program : programs_) {
      std::cerr << "---- " << program.log_path().filename().string() << " (pid " << program.pid() << ") ----\n"
                << read_text(program.log_path()) << "---- end ----\n";
    }
    std::cerr << "---- tools ----\n" << read_text(log_dir_ / "tools.log") << "---- end ----\n";
  }
  programs_.clear();
  std::error_code ignored;
  // Still empty when SetUp failed before making the folder, as TearDown runs even then.
  if (!log_dir_.empty()) fs::remove_all(log_dir_, ignored);
}

Process& WaylandTest::launch(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  // env hands the program over in place: the pid stays the program's.
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.push_back(program_.string());
  argv.insert(argv.end(), args.begin(), args.end());
  // Numbered from the count before this launch is added: the first gets lumenbox-1.log, the second
  // lumenbox-2.log.
  const auto log = log_dir_ / ("lumenbox-" + std::to_string(programs_.size() + 1) + ".log");
  auto program = Process::start(argv, log);
  if (!program) throw std::runtime_error("cannot start " + program_.string());
  programs_.push_back(std::move(*program));
  return programs_.back();
}

std::optional<Toplevel> WaylandTest::window_of(const Process& program) {
  for (const auto& window : wl_->toplevels_of(program.pid())) {
    if (window.title == window_title) return window;
  }
  return std::nullopt;
}

std::optional<Toplevel> WaylandTest::wait_until_shown(Process& program, std::chrono::milliseconds timeout) {
  std::optional<Toplevel> shown;
  // Also ends the wait when the program exits, so a crash gives nullopt at once and not after the
  // whole timeout.
  eventually([&] { return (shown = window_of(program)).has_value() || !program.running(); }, timeout);
  return shown;
}

// One shot of the window's top: the title bar's band left of its buttons, and
// a strip of the page below it.
bool WaylandTest::shows_service_page(const Toplevel& window) {
  constexpr int page_top = bar_height + 40, page_rows = 40;
  // Captures only the rows examined below; a shot that comes back shorter is refused, since part()
  // would read past its pixels.
  const auto shot = wl_->capture(Rect{window.rect.x, window.rect.y, window.rect.width, page_top + page_rows});
  if (!shot || shot->height < page_top + page_rows) return false;
  auto part = [&](int top, int rows, int width) {
    Image image{width, rows, {}};
    for (int y = top; y < top + rows; ++y) {
      // Rows lie one after another at the shot's full width, so a narrower part must still step by
      // shot->width.
      const auto row = shot->pixels.begin() + static_cast<std::ptrdiff_t>(y) * shot->width;
      image.pixels.insert(image.pixels.end(), row, row + width);
    }
    return image;
  };
  const Image bar = part(4, bar_height - 8, shot->width - bar_buttons_width);
  const Image page = part(page_top, page_rows, shot->width);
  for (const auto colour : {bar_light, bar_dark}) {
    // Whole-number forms of "at least 90%" and "under half": of 1000 pixels, 900 or more of the
    // bar must have the colour, and at most 499 of the page. Both must hold for the same colour,
    // light or dark.
    const bool bar_filled = bar.count(colour) * 10 >= bar.pixels.size() * 9;
    const bool page_differs = page.count(colour) * 2 < page.pixels.size();
    if (bar_filled && page_differs) return true;
  }
  return false;
}

std::optional<Toplevel> WaylandTest::start_on_service_page(Process& program) {
  const auto window = wait_until_shown(program);
  if (!window) {
    ADD_FAILURE() << "no window shown";
    return std::nullopt;
  }
  EXPECT_TRUE(eventually(
      [&] {
        // Looked up again on each poll, so the capture follows a window that moved or was resized
        // meanwhile.
        const auto now = window_of(program);
        return now && shows_service_page(*now);
      },
      30s))
      << "the service's page is not drawn under the title bar";
  // A page that never appears is recorded as a failure, yet the window is still returned, so
  // callers must check for failure as well as nullopt.
  return window_of(program);
}

bool WaylandTest::focused(const Process& program) {
  const auto window = window_of(program);
  return window && window->focused;
}

bool WaylandTest::drag(const Toplevel& window, int x, int y, int dx, int dy) {
  const int from_x = window.rect.x + x, from_y = window.rect.y + y;
  auto to = [&](int px, int py) {
    return std::vector<std::string>{"move", std::to_string(px), std::to_string(py), "wait", "50"};
  };
  std::vector<std::string> steps{"move", std::to_string(from_x), std::to_string(from_y), "wait", "200",
                                 "press", "wait", "200"};
  // A first short step, as a hand makes, past the distance that starts a drag.
  auto path = to(from_x + drag_start_step, from_y + drag_start_step);
  for (int step = 1; step <= 4; ++step) {
    // Multiplying before dividing keeps the last point exact: dx = 10 gives 2, 5, 7, 10.
    const auto next = to(from_x + dx * step / 4, from_y + dy * step / 4);
    path.insert(path.end(), next.begin(), next.end());
  }
  steps.insert(steps.end(), path.begin(), path.end());
  steps.insert(steps.end(), {"wait", "200", "release"});
  return wl_->pointer(steps);
}

bool WaylandTest::click(const Toplevel& window, int x, int y) {
  return wl_->pointer({"move", std::to_string(window.rect.x + x), std::to_string(window.rect.y + y), "wait",
                       "200", "press", "wait", "50", "release"});
}

void WaylandTest::expect_second_launch_shows_and_focuses(Process& first, const std::vector<std::string>& environment) {
  auto& second = launch({}, environment);
  const auto ended = second.wait_exit(20s);
  // A fatal failure here leaves only this helper; the calling test goes on unless it checks.
  ASSERT_TRUE(ended.has_value()) << "the second launch is still running";
  EXPECT_TRUE(ended->exited && ended->code == 0) << "second launch: " << describe(*ended);
  EXPECT_TRUE(wait_until_shown(first, 10s).has_value()) << "the first program's window was not shown";
  EXPECT_TRUE(eventually([&] { return focused(first); }, 5s)) << "the first program's window has no focus";
  EXPECT_TRUE(first.running());
}

}  // namespace desktop
