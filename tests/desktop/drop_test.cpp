// Files dragged from a file manager onto the page reach the page's drop
// handler as files, with their bytes: the drag comes from a drag source of
// the tests' own (tests/desktop/drag_source.cpp) that offers the files as a
// file manager does, moved by the pointer as a user moves it.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tests/desktop/desk_fixture.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// The desk page's drop zone.
constexpr int drop_x = 600;
constexpr int drop_y = 200;

class DropTest : public DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    if (HasFatalFailure()) return;
    std::string folder = (fs::temp_directory_path() / "lumenbox-drop.XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    files_ = folder;
  }
  void TearDown() override {
    DeskTest::TearDown();
    std::error_code ignored;
    if (!files_.empty()) fs::remove_all(files_, ignored);
  }

  fs::path make_file(const std::string& name, std::size_t size) {
    std::mt19937 random(static_cast<unsigned>(size) + 7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(files_ / name, std::ios::binary) << bytes;
    return files_ / name;
  }

  // Starts the drag source offering `files` under `targets`, beside the
  // program's window; its window, once on screen.
  std::optional<XWindowId> start_source(const std::string& targets, const std::vector<fs::path>& files) {
    std::vector<std::string> argv{DRAG_SOURCE_PATH, "--targets", targets};
    for (const auto& file : files) argv.push_back(file.string());
    source_log_ = log_dir_ / "drag-source.log";
    auto source = Process::start(argv, source_log_);
    if (!source) return std::nullopt;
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

  // Presses in the source, drags to (x, y) of the desk page and lets go.
  bool drag_to(XWindowId source, XWindowId target, int x, int y) {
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
    for (int step = 5; step >= 0; --step)
      for (const auto& arg : {std::string("sleep"), std::string("0.3"), std::string("mousemove"),
                              std::to_string(tx + step * 20), std::to_string(ty + step * 10)})
        argv.push_back(arg);
    for (const auto& arg : {"sleep", "0.5", "mouseup", "1"}) argv.emplace_back(arg);
    const auto status = tool(argv);
    return status && status->exited && status->code == 0;
  }

  // A drag inside the window, from (x, y) to (to_x, to_y) of the desk page.
  bool drag_in_page(XWindowId window, int x, int y, int to_x, int to_y) {
    const auto area = x_->geometry(window);
    if (!area) return false;
    const int sx = area->x + x, sy = area->y + bar_height + y;
    const int tx = area->x + to_x, ty = area->y + bar_height + to_y;
    std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "mousedown", "1"};
    for (int step = 1; step <= 6; ++step)
      for (const auto& arg : {std::string("sleep"), std::string("0.2"), std::string("mousemove"),
                              std::to_string(sx + (tx - sx) * step / 6), std::to_string(sy + (ty - sy) * step / 6)})
        argv.push_back(arg);
    for (const auto& arg : {"sleep", "0.5", "mouseup", "1"}) argv.emplace_back(arg);
    const auto status = tool(argv);
    return status && status->exited && status->code == 0;
  }

  fs::path files_;
  fs::path source_log_;
};

// The engine itself gives a page no files from a drop (WebKit turned file
// access in drag data off on its ports, bug 303434, the fix of CVE-2025-13947):
// the window hands another program's drop of files to the page itself.
TEST_F(DropTest, FilesFromAFileManagerReachThePagesDropHandlerWhole) {
  const std::vector<fs::path> files{make_file("beach.jpg", 200 * 1024 + 5), make_file("clip.mov", 64 * 1024)};
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  const auto source = start_source(FILE_MANAGER_TARGETS, files);
  ASSERT_TRUE(source) << "the drag source did not show";
  const std::size_t from = mark();
  ASSERT_TRUE(drag_to(*source, window, drop_x, drop_y));
  const auto dropped = await_event("drop", from, 15s);
  ASSERT_TRUE(dropped) << "the page saw no drop; the source says:\n" << read_text(source_log_);
  EXPECT_EQ(dropped->field("files"), "2") << "types offered to the page: " << dropped->field("types")
                                          << "\nthe source says:\n" << read_text(source_log_);
  EXPECT_TRUE(eventually(
      [&] {
        std::size_t whole = 0;
        for (const auto& file : files)
          for (const auto& upload : uploads(from))
            if (upload.via == "drop" && upload.name == file.filename().string() &&
                upload.size == static_cast<long long>(fs::file_size(file)) && upload.sha256 == sha256_of_file(file)) {
              ++whole;
              break;
            }
        return whole == files.size();
      },
      20s))
      << "the dropped files' bytes did not reach the service whole";
}

// A drag that starts in the page itself stays the engine's: the page's photo
// names a local file (/etc/hosts) in its drag's URI list, and its drop on
// the page gives the page no file, and the service gets nothing.
TEST_F(DropTest, ADragFromThePageItselfGivesThePageNoLocalFiles) {
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  const std::size_t from = mark();
  ASSERT_TRUE(drag_in_page(window, 100, 560, drop_x, drop_y));
  const auto dropped = await_event("drop", from, 15s);
  ASSERT_TRUE(dropped) << "the page saw no drop of its own photo";
  EXPECT_EQ(dropped->field("files"), "0") << "types offered to the page: " << dropped->field("types");
  watch_for(1s);
  EXPECT_TRUE(uploads(from).empty()) << "the page uploaded " << uploads(from).front().name;
}

}  // namespace
}  // namespace desktop
