// The settings record behind its lock, on the in-process runtime with the
// settings file in a throwaway data folder.
#include "traybase/settings_store.h"

#include <stdlib.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/testing/scratch_app.h"
#include "traybase/tray_base_state.h"

namespace traybase {
namespace {

using fw::testing::read_file;
using fw::testing::write_file;

using nlohmann::json;

// Tests put this text in the settings file after start-up. Any save would replace it with JSON, so
// finding it again proves that nothing was written.
constexpr const char* marker = "untouched since the test wrote it";

// Each test gets its own app and data folder. A test that needs existing settings writes the file
// before `set_up_tray`, which loads it.
class SettingsStore : public ::testing::Test {
 protected:

  // A failed assertion here leaves only this helper, not the calling test, though the test is
  // still marked as failed.
  void set_up_tray(JsonMap defaults = {}) {
    TrayBaseConfig config;
    config.default_settings = std::move(defaults);
    auto ready = init_tray_base(*app, std::move(config));
    ASSERT_TRUE(ready.ok()) << ready.error();
  }
  // Counts the announcements from now on.
  void count_announcements() {
    // The payloads are kept, not just counted, so a test can compare what listeners were told with
    // the record.
    app->listen("settings:changed", [this](const json& payload) { announced.push_back(payload); });
  }

  // Must stay above the references below, which are bound to its members when the fixture is
  // constructed.
  fw::testing::ScratchApp scratch{"settings-store"};
  std::filesystem::path& folder = scratch.folder;
  std::filesystem::path file() const { return scratch.folder / "settings.json"; }
  fw::testing::Probe& probe = scratch.probe;
  std::optional<fw::AppHandle>& app = scratch.app;
  std::vector<json> announced;
};

TEST_F(SettingsStore, BeforeTheTrayIsSetUpThereIsNothingToReadOrWrite) {
  EXPECT_FALSE(settings_snapshot(*app));
  EXPECT_FALSE(read_extra_string(*app, "icloudHost"));
  bool edited = false;
  // The edit both sets the flag and returns true, so it would claim a change if it ran; `edited`
  // staying false shows that it was never called. The call still succeeds, as there is no record
  // to edit.
  auto updated = update_settings(*app, [&](PersistedSettings&) { return edited = true; });
  EXPECT_TRUE(updated.ok());
  EXPECT_FALSE(edited);
  EXPECT_TRUE(set_extra_value(*app, "icloudHost", "www.icloud.com").ok());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsStore, ReadsTextMembersOnly) {
  write_file(file(), R"({"text": "www.icloud.com", "number": 1, "object": {"a": "b"}})");
  set_up_tray();
  EXPECT_EQ(read_extra_string(*app, "text"), "www.icloud.com");
  // A number and an object are not converted to text, and `opacity` is a member of the record
  // itself, not one of the extras.
  for (const char* key : {"number", "object", "missing", "opacity"}) {
    EXPECT_FALSE(read_extra_string(*app, key)) << key;
  }
}

TEST_F(SettingsStore, AnEditIsWrittenAndAnnouncedOnlyWhenItChangedSomething) {
  set_up_tray({{"opacity", 1.0}});
  count_announcements();
  // Start-up has written the file by now, so the marker goes in afterwards.
  write_file(file(), marker);

  // Returning false means "nothing changed": neither the write nor the announcement may follow.
  ASSERT_TRUE(update_settings(*app, [](PersistedSettings&) { return false; }).ok());
  EXPECT_EQ(read_file(file()), marker);
  EXPECT_TRUE(announced.empty());

  // The listener finds the file already written: it is told after the write.
  std::string file_when_announced;
  // This second listener reads the file from inside the callback. Were the announcement sent
  // before the write, it would catch the marker and not the new text.
  app->listen("settings:changed", [&](const json&) { file_when_announced = read_file(file()); });
  auto changed = update_settings(*app, [](PersistedSettings& settings) {
    settings.start_minimised = true;
    settings.extra["zeta"] = json{{"b", 1}};
    return true;
  });
  ASSERT_TRUE(changed.ok()) << changed.error();
  auto now = settings_snapshot(*app);
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->start_minimised);
  EXPECT_EQ(read_file(file()), serialize_settings(*now).value());
  EXPECT_EQ(file_when_announced, serialize_settings(*now).value());
  // Exactly one announcement, carrying the whole record and not only the two members that were
  // edited.
  EXPECT_EQ(announced, std::vector<json>{settings_to_json(*now)});

  auto keep_on_top = [](PersistedSettings& settings) {
    settings.always_on_top = true;
    return true;
  };
  // `Announce::no` silences the event but not the write: the count stays at 1 while the file
  // follows the record.
  ASSERT_TRUE(update_settings(*app, keep_on_top, Announce::no).ok());
  EXPECT_EQ(announced.size(), 1u) << "written without an announcement";
  EXPECT_EQ(read_file(file()), serialize_settings(*settings_snapshot(*app)).value());
}

TEST_F(SettingsStore, AFailedWriteIsReportedAndTheRecordKeepsTheEdit) {
  set_up_tray();
  count_announcements();
  std::filesystem::remove(file());
  // A directory under the file's name cannot be replaced by a file, so the save fails whatever the
  // user's rights are.
  std::filesystem::create_directory(file());  // the file's place is taken

  auto changed = set_extra_value(*app, "icloudHost", "www.icloud.com.cn");
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "write settings: Is a directory");
  // The edit is not rolled back: memory holds the new host although the disk does not.
  EXPECT_EQ(read_extra_string(*app, "icloudHost"), "www.icloud.com.cn");
  EXPECT_TRUE(announced.empty());
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<std::filesystem::path>{file()}) << "no temporary file is left";

  // Unlike `set_extra_value`, `update_settings` announces by default, and it does so even when the
  // write fails, because listeners follow the record in memory.
  auto announced_anyway = update_settings(*app, [](PersistedSettings& settings) {
    settings.always_on_top = true;
    return true;
  });
  EXPECT_FALSE(announced_anyway.ok());
  EXPECT_EQ(announced.size(), 1u) << "the record did change";
}

// One call that changes the record, with what it should leave behind in memory and on disk.
struct BookkeepingCase {
  const char* name;
  std::function<fw::Status(const fw::AppHandle&)> change;
  bool written;
  const char* record_after;  // the file the record would make
};

// GoogleTest finds this by the type's namespace and prints the name; otherwise it would dump the
// struct's bytes.
void PrintTo(const BookkeepingCase& c, std::ostream* out) { *out << c.name; }

class Bookkeeping : public SettingsStore, public ::testing::WithParamInterface<BookkeepingCase> {};

TEST_P(Bookkeeping, WritesOnlyARealChangeAndNeverAnnounces) {
  const auto& c = GetParam();
  write_file(file(), R"({"opacity": 0.5, "icloudHost": "www.icloud.com", "count": 1})");
  set_up_tray();
  count_announcements();
  // Replaces the file after it was loaded, so the record still has the three starting members
  // while the disk shows whether the call wrote.
  write_file(file(), marker);

  auto changed = c.change(*app);
  ASSERT_TRUE(changed.ok()) << changed.error();
  auto now = settings_snapshot(*app);
  ASSERT_TRUE(now);
  // The expected text is parsed and serialised again, so a case can be written on one line without
  // matching the layout of the file.
  const std::string expected = serialize_settings(*parse_settings(c.record_after)).value();
  EXPECT_EQ(serialize_settings(*now).value(), expected);
  EXPECT_EQ(read_file(file()), c.written ? expected : std::string(marker));
  EXPECT_TRUE(announced.empty());
}

// Must say the same as the file that the test writes at its start, since the cases that change
// nothing are compared with it.
constexpr const char* unchanged = R"({"opacity": 0.5, "icloudHost": "www.icloud.com", "count": 1})";

// A change is judged by value and type: the text "1" in place of the number 1 is written, while
// setting 0.5 over 0.5 or erasing an absent key is not. The names are also used as test names,
// which is why they have only letters and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bookkeeping,
    ::testing::Values(
        BookkeepingCase{"same_text", [](auto& app) { return set_extra_value(app, "icloudHost", "www.icloud.com"); },
                        false, unchanged},
        BookkeepingCase{"other_text",
                        [](auto& app) { return set_extra_value(app, "icloudHost", "www.icloud.com.cn"); },
                        true, R"({"opacity": 0.5, "icloudHost": "www.icloud.com.cn", "count": 1})"},
        BookkeepingCase{"new_key", [](auto& app) { return set_extra_value(app, "zeta", true); }, true,
                        R"({"opacity": 0.5, "icloudHost": "www.icloud.com", "count": 1, "zeta": true})"},
        BookkeepingCase{"same_number_as_text", [](auto& app) { return set_extra_value(app, "count", "1"); },
                        true, R"({"opacity": 0.5, "icloudHost": "www.icloud.com", "count": "1"})"},
        BookkeepingCase{"erase_present", [](auto& app) { return erase_extra(app, "icloudHost"); }, true,
                        R"({"opacity": 0.5, "count": 1})"},
        BookkeepingCase{"erase_absent", [](auto& app) { return erase_extra(app, "zeta"); }, false, unchanged},
        BookkeepingCase{"same_opacity", [](auto& app) { return set_opacity(app, 0.5); }, false, unchanged},
        BookkeepingCase{"other_opacity", [](auto& app) { return set_opacity(app, 1.0); }, true,
                        R"({"opacity": 1.0, "icloudHost": "www.icloud.com", "count": 1})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStore, EditsFromManyThreadsAreEachAppliedOnce) {
  set_up_tray();
  auto add_one = [](PersistedSettings& settings) {
    // The first access creates the member as null, which is not a number, so the first edit stores
    // 1.
    json& count = settings.extra["count"];
    count = count.is_number() ? count.get<int>() + 1 : 1;
    return true;
  };
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      // Four threads with 25 rounds each must give 100. Reading and adding happen inside the edit,
      // so two edits that overlapped would lose a step and end lower.
      for (int round = 0; round < 25; ++round) (void)update_settings(*app, add_one, Announce::no);
    });
  }
  for (auto& writer : writers) writer.join();
  auto now = settings_snapshot(*app);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->extra["count"], 100);
  // The file must match the final count too: if writes could pass each other, an older record
  // might land last.
  EXPECT_EQ(read_file(file()), serialize_settings(*now).value());
}

}  // namespace
}  // namespace traybase
