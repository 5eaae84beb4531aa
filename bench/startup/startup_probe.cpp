// Starts a program and watches its window: how long until the window is on
// screen, until it first shows the loading page's colour, until the page's
// text is drawn, and how much memory the process holds 3 s after its start.
//
//   lumenbox_startup_probe TITLE LOG COMMAND [ARG...]
//
// Prints one line: "mapped_ms=… first_paint_ms=… load_finished_ms=… rss_kib=…"
// (-1 where the moment never came within 20 s).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/process.h"
#include "tests/desktop/x_session.h"

namespace {

using namespace std::chrono_literals;
using desktop::Clock;

constexpr std::uint32_t page_background = 0xf5f5f7;
constexpr std::uint32_t page_text = 0x1d1d1f;
constexpr std::size_t text_pixels_needed = 20;

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long elapsed_ms(Clock::time_point from, Clock::time_point to) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The page is painted once a patch near the window's top left shows its colour.
bool page_painted(desktop::XSession& x, const desktop::Rect& window) {
  const auto patch = x.capture({window.x + 40, window.y + 60, 32, 32});
  return patch && patch->count(page_background) == patch->pixels.size();
}

// The text sits in the middle of the page.
bool text_drawn(desktop::XSession& x, const desktop::Rect& window) {
  const auto band = x.capture({window.x + window.width / 2 - 300, window.y + window.height / 2 - 60, 600, 120});
  return band && band->count(page_text) >= text_pixels_needed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: lumenbox_startup_probe TITLE LOG COMMAND [ARG...]\n";
    return 2;
  }
  const std::string title = argv[1];
  const std::filesystem::path log = argv[2];
  const std::vector<std::string> command(argv + 3, argv + argc);

  auto x = desktop::XSession::open();
  if (!x) {
    std::cerr << "probe: no X display (run it inside tests/desktop/world.sh)\n";
    return 2;
  }
  auto program = desktop::Process::start(command, log);
  if (!program) {
    std::cerr << "probe: cannot start " << command.front() << "\n";
    return 2;
  }

  long mapped = -1, first_paint = -1, load_finished = -1;
  const auto deadline = program->started() + 20s;
  std::optional<desktop::XWindowId> window;
  while (Clock::now() < deadline && load_finished < 0 && program->running()) {
    if (!window) {
      for (const auto candidate : x->windows_of(program->pid(), title)) {
        if (x->viewable(candidate)) window = candidate;
      }
      if (window) mapped = elapsed_ms(program->started(), Clock::now());
    }
    const auto area = window ? x->geometry(*window) : std::nullopt;
    if (area) {
      const auto now = Clock::now();
      if (first_paint < 0 && page_painted(*x, *area)) first_paint = elapsed_ms(program->started(), now);
      if (first_paint >= 0 && text_drawn(*x, *area)) load_finished = elapsed_ms(program->started(), now);
    }
    std::this_thread::sleep_for(2ms);
  }

  std::this_thread::sleep_until(program->started() + 3s);
  const long rss = program->running() ? resident_kib(program->pid()) : -1;
  const auto ended = program->stop();

  std::printf("mapped_ms=%ld first_paint_ms=%ld load_finished_ms=%ld rss_kib=%ld\n", mapped, first_paint,
              load_finished, rss);
  if (ended && !(ended->exited && ended->code == 0))
    std::fprintf(stderr, "probe: %s ended with %s\n", command.front().c_str(), desktop::describe(*ended).c_str());
  return first_paint >= 0 && load_finished >= 0 ? 0 : 1;
}
