// The notification of each download that ended, as the program shows it over
// a private session bus to the test notification server: the texts, one
// notification per download, and "Show in Folder" revealing the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "startup_fixture.h"
#include "tests/unit/framework/notification_server_process.h"

namespace startup_test {
namespace {

using nlohmann::json;
using test_notifications::calls;

class DownloadNotifications : public Startup {
 protected:
  void SetUp() override { start(); }

  std::filesystem::path log() const { return root / "notifications.jsonl"; }

  void finish(std::optional<std::filesystem::path> path, bool success) {
    fw::DownloadEvent event;
    event.kind = fw::DownloadEvent::Kind::finished;
    event.url = "https://cvws.icloud-content.com/B/IMG_0001.JPG";
    event.path = std::move(path);
    event.success = success;
    EXPECT_TRUE(probe.download("main", event));
  }

  // Serves the main thread until the server has recorded `count` calls of
  // `method`, for up to 20 s: a loaded machine is slow to carry them.
  std::vector<json> wait_for(const std::string& method, std::size_t count) {
    for (int i = 0; i < 200 && calls(log(), method).size() < count; ++i) probe.wait_and_run(100);
    return calls(log(), method);
  }
};

TEST_F(DownloadNotifications, EachEndedDownloadIsAnnouncedOnceWithTheTextsOfItsOutcome) {
  test_notifications::ServerProcess server(log(), false);
  const auto file = root / "Downloads" / "IMG_0001.JPG";
  finish(file, true);
  finish(file, false);
  // Without a path there is no file name to show, and the body falls back to the word "file".
  finish(std::nullopt, false);
  const auto notes = wait_for("Notify", 3);
  // The log is read afresh after this wait, since a late fourth notification could not appear in
  // the list already held in notes.
  probe.wait_and_run(300);  // nothing more follows
  ASSERT_EQ(calls(log(), "Notify").size(), 3u);
  EXPECT_EQ(notes[0]["app_name"], "Lumenbox");
  EXPECT_EQ(notes[0]["summary"], "Lumenbox download complete");
  EXPECT_EQ(notes[0]["body"], "IMG_0001.JPG saved to Downloads");
  EXPECT_EQ(notes[0]["actions"], json::array({"show-in-folder", "Show in Folder"}));
  EXPECT_EQ(notes[1]["summary"], "Lumenbox download failed");
  EXPECT_EQ(notes[1]["body"], "Could not download IMG_0001.JPG");
  EXPECT_EQ(notes[1]["actions"], json::array()) << "nothing to show in a folder";
  EXPECT_EQ(notes[2]["body"], "Could not download file");
}

TEST_F(DownloadNotifications, ShowInFolderRevealsTheDownloadedFile) {
  test_notifications::ServerProcess server(log(), true);
  // The space in the name brings in the URI's escaping: "IMG 0001.JPG" has to arrive at the file
  // manager as "IMG%200001.JPG".
  const auto file = root / "Downloads" / "IMG 0001.JPG";
  finish(file, true);
  const auto notes = wait_for("Notify", 1);
  ASSERT_EQ(notes.size(), 1u);
  test_notifications::invoke_action(notes[0]["id"].get<std::uint32_t>(), "show-in-folder");
  const auto shown = wait_for("ShowItems", 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["uris"], json::array({"file://" + (root / "Downloads").string() + "/IMG%200001.JPG"}));
}

// No server owns the name when the first download ends: the program carries
// on (its main loop runs what is posted to it), and the notifications of
// later downloads reach a server that starts afterwards.
TEST_F(DownloadNotifications, WithoutANotificationServerTheDownloadEndsQuietlyAndALaterServerHearsTheNext) {
  finish(root / "Downloads" / "IMG_0001.JPG", true);
  bool ran = false;
  std::thread([this, &ran] { EXPECT_TRUE(app().post([&ran] { ran = true; })); }).join();
  for (int i = 0; i < 50 && !ran; ++i) probe.wait_and_run(100);
  EXPECT_TRUE(ran) << "a task posted after the download ended never ran";
  EXPECT_TRUE(main_window().visible);

  test_notifications::ServerProcess server(log(), false);
  finish(root / "Downloads" / "IMG_0002.JPG", true);
  const auto notes = wait_for("Notify", 1);
  ASSERT_EQ(notes.size(), 1u) << "the server started later heard nothing";
  EXPECT_EQ(notes[0]["body"], "IMG_0002.JPG saved to Downloads");
}

}  // namespace
}  // namespace startup_test
