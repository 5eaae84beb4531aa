#include "tests/desktop/desktop_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace desktop {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void DesktopTest::SetUp() {
  x_ = XSession::open();
  ASSERT_NE(x_, nullptr) << "no X display: desktop tests run inside tests/desktop/world.sh";
  const char* program = std::getenv("LUMENBOX_PROGRAM");
  program_ = program != nullptr && *program != '\0' ? program : LUMENBOX_PROGRAM_PATH;
  ASSERT_TRUE(fs::exists(program_)) << program_ << " is not built";
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr) << "no XDG_DATA_HOME: run inside tests/desktop/world.sh";
  data_dir_ = fs::path(data_home) / app_id;
  std::string logs = (fs::temp_directory_path() / "lumenbox-desktop-test.XXXXXX").string();
  ASSERT_NE(mkdtemp(logs.data()), nullptr);
  log_dir_ = logs;
}

void DesktopTest::TearDown() {
  for (auto& program : programs_) program.stop();
  if (HasFailure()) {
    for (const auto& program : programs_) {
      std::cerr << "---- output of " << program_ << " (pid " << program.pid() << ") ----\n"
                << read_text(program.log_path()) << "---- end ----\n";
    }
  }
  programs_.clear();
  std::error_code ignored;
  if (!log_dir_.empty()) fs::remove_all(log_dir_, ignored);
}

Process& DesktopTest::launch(const std::vector<std::string>& args) {
  std::vector<std::string> argv{program_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto log = log_dir_ / ("lumenbox-" + std::to_string(programs_.size() + 1) + ".log");
  auto program = Process::start(argv, log);
  if (!program) throw std::runtime_error("cannot start " + program_.string());
  programs_.push_back(std::move(*program));
  return programs_.back();
}

void DesktopTest::watch_for(std::chrono::milliseconds duration) {
  eventually([] { return false; }, duration);
}

std::vector<XWindowId> DesktopTest::main_windows(const Process& program) {
  return x_->windows_of(program.pid(), window_title);
}

std::optional<XWindowId> DesktopTest::wait_until_shown(Process& program, std::chrono::milliseconds timeout) {
  std::optional<XWindowId> shown;
  eventually(
      [&] {
        for (const auto window : main_windows(program)) {
          if (x_->viewable(window)) shown = window;
        }
        return shown.has_value() || !program.running();
      },
      timeout);
  return shown;
}

bool DesktopTest::shows_service_page(XWindowId window) {
  const auto area = x_->geometry(window);
  if (!area) return false;
  Rect band = *area;
  band.y += 4;
  band.height = bar_height - 8;
  band.width -= bar_buttons_width;
  Rect below = *area;
  below.y += bar_height + 40;
  below.height = 40;
  const auto bar = x_->capture(band);
  const auto page = x_->capture(below);
  if (!bar || bar->pixels.empty() || !page || page->pixels.empty()) return false;
  for (const auto colour : {bar_light, bar_dark}) {
    const bool bar_filled = bar->count(colour) * 10 >= bar->pixels.size() * 9;
    const bool page_differs = page->count(colour) * 2 < page->pixels.size();
    if (bar_filled && page_differs) return true;
  }
  return false;
}

void DesktopTest::expect_never_shown(Process& program) {
  for (const auto window : x_->known_clients()) {
    if (x_->pid_of(window) != program.pid()) continue;
    const auto history = x_->history(window);
    EXPECT_EQ(history.map_requests, 0) << "window 0x" << std::hex << window << " asked to be shown";
    EXPECT_EQ(history.maps, 0) << "window 0x" << std::hex << window << " was shown";
    EXPECT_FALSE(x_->viewable(window));
  }
}

void DesktopTest::expect_second_launch_shows(Process& first) {
  auto& second = launch({});
  const auto ended = second.wait_exit(20s);
  ASSERT_TRUE(ended.has_value()) << "the second launch is still running";
  EXPECT_TRUE(ended->exited && ended->code == 0) << "second launch: " << describe(*ended);
  EXPECT_TRUE(wait_until_shown(first, 10s).has_value()) << "the first program's window was not shown";
  EXPECT_TRUE(first.running());
}

std::optional<ExitStatus> DesktopTest::tool(const std::vector<std::string>& argv) {
  return run_tool(argv, log_dir_ / "tools.log");
}

void DesktopTest::write_settings(const json& settings) {
  fs::create_directories(data_dir_);
  std::ofstream(data_dir_ / "settings.json") << settings.dump(2);
}

json DesktopTest::read_settings() {
  return json::parse(read_text(data_dir_ / "settings.json"), nullptr, false);
}

std::string DesktopTest::hex(XWindowId window) {
  std::ostringstream text;
  text << "0x" << std::hex << window;
  return text.str();
}

}  // namespace desktop
