// Uploads in the real engine: the page's file input opens the desktop's file
// chooser (GTK's own here: the world runs no desktop portal, whose services
// would outlive it), the files chosen reach the service whole, and a
// cancelled chooser changes nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/desktop/desk_fixture.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// The file input's place on the desk page.
constexpr int input_x = 170;
constexpr int input_y = 80;

class UploadTest : public DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    if (HasFatalFailure()) return;
    std::string folder = (fs::temp_directory_path() / "lumenbox-upload.XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    files_ = folder;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!files_.empty()) fs::remove_all(files_, ignored);
    DeskTest::TearDown();
  }

  // A file of `size` random bytes in the test's own folder.
  fs::path make_file(const std::string& name, std::size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    const fs::path file = files_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // Chooses every file of a folder: into the folder by its path, then all of
  // its list, again while the chooser stays (the folder loads in its own time).
  bool choose_all_in(XWindowId chooser, const fs::path& folder) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!type_location(folder.string() + "/") || !keys({"Return"})) return false;
      watch_for(400ms);
      // Into the list's empty part below the files, then all of it.
      const auto area = x_->geometry(chooser);
      if (!area || !click(chooser, area->width * 3 / 5, area->height - 100) || !keys({"ctrl+a", "Return"}))
        return false;
      if (chooser_gone(chooser, 2s)) return true;
    }
    return false;
  }

  bool received_whole(const std::vector<fs::path>& files, const std::string& via, std::size_t from) {
    return eventually(
        [&] {
          std::size_t found = 0;
          for (const auto& file : files) {
            for (const auto& upload : uploads(from))
              if (upload.via == via && upload.name == file.filename().string() &&
                  upload.size == static_cast<long long>(fs::file_size(file)) &&
                  upload.sha256 == sha256_of_file(file)) {
                ++found;
                break;
              }
          }
          return found == files.size();
        },
        20s);
  }

  fs::path files_;
};

TEST_F(UploadTest, AFileChosenInTheChooserReachesTheServiceWhole) {
  const auto photo = make_file("IMG_0001.JPG", 700 * 1024 + 3);
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  const std::size_t from = mark();
  ASSERT_TRUE(click_desk(window, input_x, input_y));
  const auto chooser = chooser_shown();
  ASSERT_TRUE(chooser) << "no file chooser opened";
  ASSERT_TRUE(enter_path(*chooser, photo));
  EXPECT_TRUE(received_whole({photo}, "chooser", from)) << "the service did not get the file's bytes";
  const auto chosen = desk_events("chosen", from);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].field("files"), "1");
}

TEST_F(UploadTest, SeveralFilesChosenTogetherAllArrive) {
  const std::vector<fs::path> files{make_file("a.jpg", 120 * 1024), make_file("b.mov", 333 * 1024 + 1),
                                    make_file("c.png", 1)};
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  const std::size_t from = mark();
  ASSERT_TRUE(click_desk(window, input_x, input_y));
  const auto chooser = chooser_shown();
  ASSERT_TRUE(chooser) << "no file chooser opened";
  // Into the folder, then every file in its list.
  ASSERT_TRUE(choose_all_in(*chooser, files_));
  EXPECT_TRUE(received_whole(files, "chooser", from)) << "not every chosen file reached the service whole";
  const auto chosen = desk_events("chosen", from);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].field("files"), "3");
}

TEST_F(UploadTest, ACancelledChooserChangesNothing) {
  const auto photo = make_file("kept.jpg", 4096);
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  std::size_t from = mark();
  ASSERT_TRUE(click_desk(window, input_x, input_y));
  auto chooser = chooser_shown();
  ASSERT_TRUE(chooser) << "no file chooser opened";
  ASSERT_TRUE(keys({"Escape"}));
  EXPECT_TRUE(chooser_gone(*chooser)) << "Esc did not close the chooser";
  watch_for(1500ms);
  EXPECT_TRUE(desk_events("chosen", from).empty()) << "a cancelled chooser changed the input";
  EXPECT_TRUE(uploads(from).empty());

  // The input still works after a cancel.
  from = mark();
  ASSERT_TRUE(click_desk(window, input_x, input_y));
  chooser = chooser_shown();
  ASSERT_TRUE(chooser) << "no file chooser opened after a cancelled one";
  ASSERT_TRUE(enter_path(*chooser, photo));
  EXPECT_TRUE(received_whole({photo}, "chooser", from));
}

}  // namespace
}  // namespace desktop
