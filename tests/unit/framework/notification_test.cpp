// The notification service and the file manager's ShowItems over a real
// (private) session bus, against the test notification server: what a
// notification carries, the user's pick of an action, and what happens where
// no server or file manager answers.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/file_manager.h"
#include "framework/notification.h"
#include "framework/testing/test_runtime.h"
#include "notification_server_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test_notifications::calls;
using test_notifications::invoke_action;
using Server = test_notifications::ServerProcess;

// Holds one in-process application for each test, with a temporary folder for the server's call
// log. The test's own Server is a local of the test body, so it is gone before this fixture's
// destructor runs.
struct Notifications : ::testing::Test {
  fw::testing::Probe probe;
  std::optional<fw::Application> application;
  fs::path dir;
  fs::path log;

  Notifications() {
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; afterwards
    // `folder` holds the real name.
    std::string folder = (fs::temp_directory_path() / "lumenbox-notify.XXXXXX").string();
    EXPECT_NE(mkdtemp(folder.data()), nullptr);
    dir = folder;
    log = dir / "calls.jsonl";
  }
  ~Notifications() override {
    // The application goes while the probe it runs on is still alive, and before its folder is
    // removed. The error_code overload keeps a failed removal from throwing out of the destructor.
    application.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  fw::AppHandle start(bool with_service = true) {
    fw::AppContext context;
    context.product_name = "Lumenbox";
    context.identifier = "com.lumenbox.test";
    // Sixteen bytes make 2 x 2 pixels of four bytes each; the first test looks for this size again
    // in the recorded image.
    context.default_window_icon = {2, 2, std::vector<std::uint8_t>(16, 0x80)};
    fw::Builder builder;
    if (with_service) builder.plugin(fw::notification_plugin());
    auto built = builder.build(context, probe.runtime(), {});
    EXPECT_TRUE(built.ok());
    application.emplace(std::move(built).value());
    probe.start();
    return application->handle();
  }

  // Shows it and waits for the outcome.
  std::string show(const fw::AppHandle& app, fw::Notification notification) {
    std::optional<std::string> outcome;
    fw::show_notification(app, std::move(notification),
                          [&](fw::Status status) { outcome = status ? "ok" : status.error(); });
    // Stops as soon as the callback has stored an outcome. After 50 turns without one the result
    // is "no answer", so a silent service fails the comparison instead of hanging the test.
    for (int i = 0; i < 50 && !outcome; ++i) probe.wait_and_run(200);
    return outcome.value_or("no answer");
  }

  // Serves the main thread until `done` holds or the time is up.
  template <class Done>
  bool serve_until(Done done) {
    // The condition is checked before each turn, so one that already holds costs no wait. It is
    // evaluated once more after the loop, so something that arrives in the last turn still counts.
    for (int i = 0; i < 50 && !done(); ++i) probe.wait_and_run(100);
    return done();
  }
};

TEST_F(Notifications, ANotificationCarriesItsTextsTheAppsNameAndIconAndItsActions) {
  // The server comes first: its constructor returns once it owns its names, so the first Notify
  // finds it on the bus.
  Server server(log, false);
  auto app = start();
  EXPECT_EQ(show(app, {"Lumenbox download complete", "IMG_0001.JPG saved to Downloads",
                       {{"show-in-folder", "Show in Folder"}}, [](const std::string&) {}}),
            "ok");
  EXPECT_EQ(show(app, {"Lumenbox download failed", "Could not download IMG_0001.JPG", {}, {}}), "ok");
  const auto notes = calls(log, "Notify");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["app_name"], "Lumenbox");
  EXPECT_EQ(notes[0]["app_icon"], "com.lumenbox.test");
  EXPECT_EQ(notes[0]["replaces_id"], 0);
  EXPECT_EQ(notes[0]["summary"], "Lumenbox download complete");
  EXPECT_EQ(notes[0]["body"], "IMG_0001.JPG saved to Downloads");
  // Actions travel as one flat list, key then label, so a single action gives two entries and no
  // actions give an empty list.
  EXPECT_EQ(notes[0]["actions"], json::array({"show-in-folder", "Show in Folder"}));
  EXPECT_EQ(notes[0]["image"], json::array({2, 2})) << "the window icon's pixels";
  EXPECT_EQ(notes[0]["expire_timeout"], -1);
  EXPECT_EQ(notes[1]["summary"], "Lumenbox download failed");
  EXPECT_EQ(notes[1]["body"], "Could not download IMG_0001.JPG");
  EXPECT_EQ(notes[1]["actions"], json::array());
  // Neither call replaces an earlier notification, so the server must hand out two different ids.
  EXPECT_NE(notes[0]["id"], notes[1]["id"]);
}

// A running job's notification: replaced in place under the id the first
// reply gave, with its progress; a replacement without actions leaves none
// of the old ones to run.
TEST_F(Notifications, AnUpdateReplacesTheShownNotificationInPlaceWithItsProgress) {
  Server server(log, false);
  auto app = start();
  std::vector<std::string> picked;
  // Two levels: the optional tells whether the reply has arrived, the Result inside it whether the
  // call succeeded. Both are asserted before the id is read.
  std::optional<fw::Result<std::uint32_t>> first;
  fw::Notification running{"Downloading big.bin", "1.0 MB of 3.0 MB", {{"cancel", "Cancel"}},
                           [&](const std::string& action) { picked.push_back(action); }};
  // Id 0 names no earlier notification, so this one is new and is recorded with replaces_id 0; 33
  // is the progress, recorded as "value".
  fw::show_notification(app, std::move(running), fw::NotificationUpdate{0, 33},
                        [&](fw::Result<std::uint32_t> id) { first = std::move(id); });
  ASSERT_TRUE(serve_until([&] { return first.has_value(); }));
  ASSERT_TRUE(*first) << first->error();
  const std::uint32_t id = first->value();

  std::optional<fw::Result<std::uint32_t>> second;
  // The id from the first reply goes back in, and nullopt leaves the progress out. The empty
  // action list and handler must also displace the Cancel handler registered under the same id.
  fw::show_notification(app, {"Lumenbox download complete", "big.bin saved to Downloads", {}, {}},
                        fw::NotificationUpdate{id, std::nullopt},
                        [&](fw::Result<std::uint32_t> shown) { second = std::move(shown); });
  ASSERT_TRUE(serve_until([&] { return second.has_value(); }));
  ASSERT_TRUE(*second);
  EXPECT_EQ(second->value(), id);

  const auto notes = calls(log, "Notify");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["replaces_id"], 0);
  EXPECT_EQ(notes[0]["value"], 33);
  EXPECT_EQ(notes[1]["replaces_id"], id);
  EXPECT_FALSE(notes[1].contains("value")) << "no bar once it has ended";
  EXPECT_THAT(notes[1]["hints"].dump(), HasSubstr("suppress-sound"));

  // The old Cancel is gone with the notification it belonged to.
  invoke_action(id, "cancel");
  // Nothing signals that a pick was ignored, so the loop is served for a while and `picked` must
  // still be empty afterwards.
  probe.wait_and_run(500);
  EXPECT_TRUE(picked.empty());
}

// The body is plain text: a server that reads markup gets it escaped, one
// that does not gets it as it is.
struct NotificationBody : Notifications, ::testing::WithParamInterface<bool> {};

// Runs once for each kind of server. The first body holds tags, an ampersand and quotes, so each
// kind of escape shows; the second notification also shows that the capabilities answer is reused.
TEST_P(NotificationBody, IsEscapedExactlyWhenTheServerReadsMarkup) {
  const bool markup = GetParam();
  const std::string body = "<b>x</b> & <a href='https://elsewhere.example'>y</a>.jpg saved";
  Server server(log, false, markup);
  auto app = start();
  EXPECT_EQ(show(app, {"<i>title</i>", body, {}, {}}), "ok");
  EXPECT_EQ(show(app, {"again", "a & b", {}, {}}), "ok");
  const auto notes = calls(log, "Notify");
  ASSERT_EQ(notes.size(), 2u);
  // With markup, <b> becomes &lt;b&gt;, a lone & becomes &amp; and ' becomes &apos;. Without it
  // the same string arrives unchanged.
  EXPECT_EQ(notes[0]["body"], markup ? "&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=&apos;https://elsewhere.example&apos;&gt;"
                                       "y&lt;/a&gt;.jpg saved"
                                     : body);
  EXPECT_EQ(notes[1]["body"], markup ? "a &amp; b" : "a & b");
  EXPECT_EQ(notes[0]["summary"], "<i>title</i>") << "the summary is never markup";
  EXPECT_EQ(calls(log, "GetCapabilities").size(), 1u) << "asked once per connection";
}

INSTANTIATE_TEST_SUITE_P(ServerKinds, NotificationBody, ::testing::Bool());

TEST_F(Notifications, TheUsersPickOfAnActionRunsItsHandlerOnTheMainThreadOnce) {
  Server server(log, false);
  auto app = start();
  std::vector<std::string> picked;
  // Joined with && in the handler, so a single call off the main thread leaves it false for good.
  bool on_main = true;
  fw::Notification note{"title", "body", {{"show-in-folder", "Show in Folder"}}, [&](const std::string& action) {
                          on_main = on_main && app.on_main_thread();
                          picked.push_back(action);
                        }};
  ASSERT_EQ(show(app, std::move(note)), "ok");
  const auto notes = calls(log, "Notify");
  ASSERT_EQ(notes.size(), 1u);
  invoke_action(notes[0]["id"].get<std::uint32_t>(), "show-in-folder");
  EXPECT_TRUE(serve_until([&] { return !picked.empty(); }));
  // Closed by the server now: a second pick names a notification no longer shown.
  invoke_action(notes[0]["id"].get<std::uint32_t>(), "show-in-folder");
  // The second pick has no visible result to wait for. Serving the loop gives a wrongly kept
  // handler the chance to run, which would put a second entry in `picked`.
  probe.wait_and_run(500);
  EXPECT_THAT(picked, ElementsAre("show-in-folder"));
  EXPECT_TRUE(on_main);
}

// Two different failures reach the callback as text: the plugin is there but no server was
// started, and then an application built without the plugin.
TEST_F(Notifications, WithoutAServerOrTheServiceTheFailureIsAValue) {
  auto app = start();
  EXPECT_THAT(show(app, {"title", "body", {}, {}}), HasSubstr("notify: "));
  application.reset();
  fw::testing::Probe other;
  fw::Builder builder;
  auto bare = builder.build(fw::AppContext{}, other.runtime(), {});
  ASSERT_TRUE(bare.ok());
  other.start();
  std::optional<std::string> outcome;
  fw::show_notification(bare.value().handle(), {"title", "body", {}, {}},
                        [&](fw::Status status) { outcome = status ? "ok" : status.error(); });
  // The callback's result is read only after the loop has been served, so the test does not depend
  // on whether the refusal is reported at once or later.
  other.run_pending();
  EXPECT_EQ(outcome, "notify: the notification service is not registered");
}

TEST_F(Notifications, ShowInFolderAsksTheFileManagerToSelectTheFile) {
  Server server(log, true);
  auto app = start();
  fw::show_in_folder(app, dir / "My Photo.jpg");
  // The call is recorded by another process, so the log is read afresh on each turn until the
  // entry appears.
  EXPECT_TRUE(serve_until([&] { return !calls(log, "ShowItems").empty(); }));
  const auto shown = calls(log, "ShowItems");
  ASSERT_EQ(shown.size(), 1u);
  // The path goes out as a file URI, with the space in "My Photo.jpg" written as %20. The empty
  // list of opened URLs below shows that the folder fallback did not run as well.
  EXPECT_EQ(shown[0]["uris"], json::array({"file://" + dir.string() + "/My%20Photo.jpg"}));
  EXPECT_TRUE(probe.opened_urls().empty());
}

TEST_F(Notifications, WithoutAFileManagerShowInFolderOpensTheFolder) {
  Server server(log, false);
  auto app = start();
  fw::show_in_folder(app, dir / "photo.jpg");
  EXPECT_TRUE(serve_until([&] { return !probe.opened_urls().empty(); }));
  // The fallback opens the containing folder, not the file: dir/photo.jpg leads to the URI of dir.
  EXPECT_THAT(probe.opened_urls(), ElementsAre("file://" + dir.string()));
}

}  // namespace
