// The page's context menu in the real engine, as an app window has it: the
// photo's first entry saves it like any download, with its notification; a
// misspelt word in a text field offers the dictionary's guesses first.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/desktop/desk_fixture.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PageMenuTest : public DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    if (HasFatalFailure()) return;
    notify_log_ = log_dir_ / "notifications.jsonl";
    const auto output = log_dir_ / "notification-server.log";
    auto server = Process::start({"env", "NOTIFY_LOG=" + notify_log_.string(), NOTIFICATION_SERVER_PATH}, output);
    ASSERT_TRUE(server.has_value()) << "cannot start the notification server";
    programs_.push_back(std::move(*server));
    ASSERT_TRUE(eventually([&] { return read_text(output).find("ready") != std::string::npos; }, 10s))
        << "the notification server did not get ready: " << read_text(output);
  }

  std::vector<json> notifications() const {
    std::vector<json> found;
    std::istringstream text(read_text(notify_log_));
    for (std::string line; std::getline(text, line);) {
      auto call = json::parse(line, nullptr, false);
      if (call.is_object() && call.value("method", "") == "Notify") found.push_back(call);
    }
    return found;
  }

  // A right click at (x, y) of the desk page, then the menu's first entry.
  bool choose_first_entry(XWindowId window, int x, int y) {
    const auto area = x_->geometry(window);
    if (!area) return false;
    const auto status = tool({"xdotool", "mousemove", std::to_string(area->x + x),
                              std::to_string(area->y + bar_height + y), "sleep", "0.2", "click", "3", "sleep",
                              "0.8", "key", "--delay", "150", "Down", "Return"});
    return status && status->exited && status->code == 0;
  }

  fs::path notify_log_;
};

TEST_F(PageMenuTest, ThePhotosFirstEntrySavesItAsADownloadWithItsNotification) {
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  const fs::path saved = fs::path(std::getenv("HOME")) / "Downloads" / "photo.png";
  ASSERT_TRUE(choose_first_entry(window, 100, 560));
  EXPECT_TRUE(eventually([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }, 15s))
      << "Save Image did not save the photo into Downloads";
  ASSERT_TRUE(eventually([&] { return !notifications().empty(); }, 15s)) << "no notification";
  EXPECT_EQ(notifications()[0]["body"], "photo.png saved to Downloads");
  EXPECT_TRUE(program.running());
}

TEST_F(PageMenuTest, AMisspeltWordOffersTheDictionarysGuessesFirst) {
  auto& program = launch({});
  const auto window = open_desk(program);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(click_desk(window, 200, 430));
  std::size_t from = mark();
  ASSERT_TRUE(keys({"w", "r", "o", "l", "d", "space"}));
  ASSERT_TRUE(eventually(
      [&] {
        const auto typed = desk_events("caption", from);
        return !typed.empty() && typed.back().field("text") == "wrold ";
      },
      10s))
      << "the caption field did not get the text";
  // The word sits at the start of the field.
  from = mark();
  ASSERT_TRUE(choose_first_entry(window, 40, 412));
  EXPECT_TRUE(eventually(
      [&] {
        const auto changed = desk_events("caption", from);
        return !changed.empty() && changed.back().field("text") == "world ";
      },
      10s))
      << "the first entry was no spelling guess";
}

}  // namespace
}  // namespace desktop
