// Files dragged from a file manager onto the page reach the page's drop
// handler as files, with their bytes: the drag comes from a drag source of
// the tests' own (tests/desktop/drag_source.cpp) that offers the files as a
// file manager does, moved by the pointer as a user moves it.
#include <gtest/gtest.h>

#include "tests/desktop/drag_fixture.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

using DropTest = DragTest;

// The engine itself gives a page no files from a drop (WebKit turned file
// access in drag data off on its ports, bug 303434, the fix of CVE-2025-13947):
// the window hands another program's drop of files to the page itself,
// their names and bytes only at the drop.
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
  EXPECT_EQ(dropped->field("types"), "Files");
  // While it hovered, the page saw two files coming, but neither their names nor their bytes.
  const auto entered = desk_events("dragenter", from);
  ASSERT_FALSE(entered.empty()) << "the page saw the drag come in";
  EXPECT_EQ(entered.front().field("types"), "Files");
  EXPECT_EQ(entered.front().field("files"), "2");
  EXPECT_EQ(entered.front().field("names"), "/");
  EXPECT_EQ(entered.front().field("bytes"), "0");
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

// A sandboxed program offers its files only through the file-transfer
// portal: a key of the real document portal, started on the world's bus,
// for which the portal names the files. The page gets them.
TEST_F(DropTest, FilesOfferedThroughTheFileTransferPortalReachThePage) {
  const std::vector<fs::path> files{make_file("portrait.png", 96 * 1024)};
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  const auto source = start_source("application/vnd.portal.filetransfer", files);
  ASSERT_TRUE(source) << "the drag source did not show";
  const std::size_t from = mark();
  ASSERT_TRUE(drag_to(*source, window, drop_x, drop_y));
  const auto dropped = await_event("drop", from, 15s);
  ASSERT_TRUE(dropped) << "the page saw no drop; the source says:\n" << read_text(source_log_);
  EXPECT_EQ(dropped->field("files"), "1") << "the source says:\n" << read_text(source_log_);
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& upload : uploads(from))
          if (upload.via == "drop" && upload.name == "portrait.png" && upload.sha256 == sha256_of_file(files[0]))
            return true;
        return false;
      },
      20s))
      << "the file did not reach the service whole";
}

// A drag from another program that names no local file (a link from a
// browser, a file that is gone) stays the engine's: the page gets its drop
// as the engine makes it, with the URI list and no files.
TEST_F(DropTest, ADragOfLinksOrMissingFilesIsTheEnginesDrop) {
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  const auto source = start_source("text/uri-list", {fs::path("https://elsewhere.example/page"), files_ / "gone.jpg"});
  ASSERT_TRUE(source) << "the drag source did not show";
  const std::size_t from = mark();
  ASSERT_TRUE(drag_to(*source, window, drop_x, drop_y));
  const auto dropped = await_event("drop", from, 15s);
  ASSERT_TRUE(dropped) << "the page saw no drop; the source says:\n" << read_text(source_log_);
  EXPECT_EQ(dropped->field("files"), "0");
  EXPECT_NE(dropped->field("types").find("text/uri-list"), std::string::npos) << dropped->field("types");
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
