/*
 * Makes files to drag, starts a separate program that offers them, and plays pointer gestures
 * through xdotool. A test creates its files first, passes their paths to start_source and gives
 * the window it returns to drag_to; drag_in_page needs no source. Both gestures take page
 * coordinates, add the window's position and the title bar's height, and report only whether
 * xdotool succeeded, so the effect of the drop is for the test to check.
 */
#include "tests/desktop/drag_fixture.h"

#include <fstream>
#include <random>

namespace desktop {

namespace fs = std::filesystem;

void DragTest::SetUp() {
  DeskTest::SetUp();
  if (HasFatalFailure()) return;
  // mkdtemp overwrites the six X characters in place, so it needs a writable string. files_ is set
  // only on success and stays empty otherwise.
  std::string folder = (fs::temp_directory_path() / "lumenbox-drop.XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  files_ = folder;
}

void DragTest::TearDown() {
  DeskTest::TearDown();
  // With an error code remove_all does not throw, so a failed removal cannot fail the test.
  std::error_code ignored;
  if (!files_.empty()) fs::remove_all(files_, ignored);
}

fs::path DragTest::make_file(const std::string& name, std::size_t size) {
  // The seed depends on the size alone: the same size gives the same bytes on every run, whatever
  // the name.
  std::mt19937 random(static_cast<unsigned>(size) + 7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  // The temporary stream closes at the end of this statement, so the file is complete when its
  // path is returned.
  std::ofstream(files_ / name, std::ios::binary) << bytes;
  return files_ / name;
}

std::optional<XWindowId> DragTest::start_source(const std::string& targets, const std::vector<fs::path>& files) {
  std::vector<std::string> argv{DRAG_SOURCE_PATH, "--targets", targets};
  for (const auto& file : files) argv.push_back(file.string());
  source_log_ = log_dir_ / "drag-source.log";
  auto source = Process::start(argv, source_log_);
  if (!source) return std::nullopt;
  // The list owns the process from here on, so the pid is read from the stored entry and not from
  // the moved-from one.
  programs_.push_back(std::move(*source));
  const pid_t pid = programs_.back().pid();
  std::optional<XWindowId> window;
  eventually(
      [&] {
        const auto windows = x_->windows_of(pid, "drag source");
        if (!windows.empty() && x_->viewable(windows.front())) window = windows.front();
        return window.has_value();
      },
      10s);
  if (!window) return std::nullopt;
  (void)tool({"xdotool", "windowmove", "--sync", hex(*window), "1500", "100"});
  return window;
}

bool DragTest::drag_to(XWindowId source, XWindowId target, int x, int y) {
  const auto from = x_->geometry(source);
  const auto to = x_->geometry(target);
  if (!from || !to) return false;
  const int sx = from->x + from->width / 2, sy = from->y + from->height / 2;
  const int tx = to->x + x, ty = to->y + bar_height + y;
  // The source sends each position only once the page has answered the
  // last, and the page only answers once it has the drag's data: so the
  // pointer moves over the page in steps, each a while apart.
  std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "mousedown", "1",
                                "sleep", "0.3", "mousemove", std::to_string(sx - 30), std::to_string(sy + 30)};
  // Six positions close in on the target, from (100, 50) beyond it down to the exact point at step
  // 0.
  for (int step = 5; step >= 0; --step)
    for (const auto& arg : {std::string("sleep"), std::string("0.3"), std::string("mousemove"),
                            std::to_string(tx + step * 20), std::to_string(ty + step * 10)})
      argv.push_back(arg);
  for (const auto& arg : {"sleep", "0.5", "mouseup", "1"}) argv.emplace_back(arg);
  const auto status = tool(argv);
  return status && status->exited && status->code == 0;
}

bool DragTest::drag_in_page(XWindowId window, int x, int y, int to_x, int to_y) {
  const auto area = x_->geometry(window);
  if (!area) return false;
  const int sx = area->x + x, sy = area->y + bar_height + y;
  const int tx = area->x + to_x, ty = area->y + bar_height + to_y;
  std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "mousedown", "1"};
  // Multiplying before dividing keeps the integer steps even and ends exactly on the target: from
  // 100 to 400 gives 150, 200 and so on up to 400.
  for (int step = 1; step <= 6; ++step)
    for (const auto& arg : {std::string("sleep"), std::string("0.2"), std::string("mousemove"),
                            std::to_string(sx + (tx - sx) * step / 6), std::to_string(sy + (ty - sy) * step / 6)})
      argv.push_back(arg);
  for (const auto& arg : {"sleep", "0.5", "mouseup", "1"}) argv.emplace_back(arg);
  const auto status = tool(argv);
  return status && status->exited && status->code == 0;
}

}  // namespace desktop
