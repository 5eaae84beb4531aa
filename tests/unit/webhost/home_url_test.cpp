// The region preference and the home URL, on the in-process runtime with the
// program's settings file in a throwaway data folder.
#include "webhost/home_url.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "framework/testing/scratch_app.h"
#include "traybase/settings_store.h"
#include "traybase/tray_base_state.h"
#include "webhost/setup_host.h"

namespace webhost {
namespace {

using fw::testing::read_file;
using fw::testing::write_file;

using nlohmann::json;

// Stands in for the file until something rewrites it.
constexpr const char* marker = "not rewritten";

// Runs the preference functions against a scratch app and its settings file. A test calls
// `start_with` first, acts, then checks two things apart: `preference` reads the record in memory,
// while the file shows whether anything was written. A test that skips `start_with` has no tray
// and so no settings record.
class RegionPreference : public ::testing::Test {
 protected:

  // The tray set up as the program does, from `settings` (nullptr: a first
  // start); then the file is replaced by a marker, so a rewrite shows.
  void start_with(const char* settings) {
    // This has to come before the tray is set up, since that is when the stored settings are read.
    if (settings) write_file(file(), settings);
    auto ready = traybase::init_tray_base(*app, tray_base_config({"Lumenbox", std::string(start_url)}));
    ASSERT_TRUE(ready.ok()) << ready.error();
    write_file(file(), marker);
  }
  // Empty both when there is no settings record and when the record lacks the key. The value stays
  // raw JSON, so one of the wrong type, such as a number, still counts as present.
  std::optional<json> preference() const {
    auto settings = traybase::settings_snapshot(*app);
    if (!settings) return std::nullopt;
    auto stored = settings->extra.find("icloudHost");
    if (stored == settings->extra.end()) return std::nullopt;
    return stored->second;
  }
  // The file as the record makes it, or the marker when nothing was written.
  std::string file_expected(bool written) const {
    // Call it after the action under test: it serializes the record as it stands then. A written
    // file must therefore match the whole record, not just the host.
    return written ? traybase::serialize_settings(*traybase::settings_snapshot(*app)).value()
                   : std::string(marker);
  }

  // Declared before the references below, which bind to its members and are initialized in
  // declaration order.
  fw::testing::ScratchApp scratch{"home-url"};
  std::filesystem::path& folder = scratch.folder;
  std::filesystem::path file() const { return scratch.folder / "settings.json"; }
  fw::testing::Probe& probe = scratch.probe;
  std::optional<fw::AppHandle>& app = scratch.app;
};

// A null pointer means the key is absent, which is not the same as a JSON null. Text needs its
// JSON quotes, hence the raw strings in the tables.
std::optional<json> as_json(const char* text) {
  if (text == nullptr) return std::nullopt;
  return json::parse(text);
}

struct SaveCase {
  const char* name;
  const char* settings;  // the file at start; nullptr: a first start
  const char* host;      // as the page gave it
  bool written;
  const char* preference_after;  // JSON of "icloudHost", or nullptr when absent
};

// googletest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

// `RegionPreference` already derives from `Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class SaveHostPreference : public RegionPreference, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveHostPreference, StoresTheCanonicalHostOnlyWhenItChanges) {
  const auto& c = GetParam();
  start_with(c.settings);
  ::testing::internal::CaptureStderr();
  save_host_preference(*app, c.host);
  // Holds for refused hosts too: a host outside the service is passed over without a message.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(preference(), as_json(c.preference_after));
  EXPECT_EQ(read_file(file()), file_expected(c.written));
}

constexpr const char* global_stored = R"({"opacity": 1.0, "icloudHost": "www.icloud.com"})";
constexpr const char* china_stored = R"({"opacity": 1.0, "icloudHost": "www.icloud.com.cn"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveHostPreference,
    ::testing::Values(
        SaveCase{"first_preference", nullptr, "www.icloud.com", true, R"("www.icloud.com")"},
        SaveCase{"bare_oddly_cased_china", nullptr, "ICLOUD.com.CN", true, R"("www.icloud.com.cn")"},
        SaveCase{"leading_dot", nullptr, ".icloud.com", true, R"("www.icloud.com")"},
        SaveCase{"same_host_again", global_stored, "www.icloud.com", false, R"("www.icloud.com")"},
        SaveCase{"same_host_other_form", global_stored, "ICLOUD.COM", false, R"("www.icloud.com")"},
        SaveCase{"other_region", global_stored, "www.icloud.com.cn", true, R"("www.icloud.com.cn")"},
        SaveCase{"stored_value_of_wrong_type", R"({"icloudHost": 1})", "icloud.com", true,
                 R"("www.icloud.com")"},
        SaveCase{"other_host", china_stored, "example.com", false, R"("www.icloud.com.cn")"},
        SaveCase{"look_alike_host", nullptr, "www.icloud.com.evil", false, nullptr},
        SaveCase{"sign_in_host", nullptr, "idmsa.apple.com", false, nullptr},
        SaveCase{"empty_host", global_stored, "", false, R"("www.icloud.com")"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is the settings text itself; a null pointer stands for a first start.
class ClearHostPreference : public RegionPreference,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(ClearHostPreference, WritesOnlyWhenAPreferenceWasStored) {
  start_with(GetParam());
  // Has to be read before the clear, which removes the evidence. It decides whether the file is
  // expected to change.
  const bool stored = preference().has_value();
  ::testing::internal::CaptureStderr();
  clear_host_preference(*app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(preference(), std::nullopt);
  EXPECT_EQ(read_file(file()), file_expected(stored));
}

// The first two hold the key, one with a value of the wrong type, and must lead to a write. The
// last two lack it, so the marker has to survive.
INSTANTIATE_TEST_SUITE_P(Cases, ClearHostPreference,
                         ::testing::Values(china_stored, R"({"opacity": 1.0, "icloudHost": 7})",
                                           R"({"opacity": 1.0})", nullptr));

TEST_F(RegionPreference, AnUnwritableFileIsReportedAndTheRunKeepsTheNewValue) {
  start_with(global_stored);
  std::filesystem::remove(file());
  // A directory cannot be opened as a file for writing, whoever runs the test; permission bits
  // would not stop root.
  std::filesystem::create_directory(file());  // the file's place is taken

  ::testing::internal::CaptureStderr();
  save_host_preference(*app, "icloud.com.cn");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[icloud] save host preference: Is a directory\n");
  // The record in memory takes the new value although saving failed, so the choice lasts for this
  // run. The clear below then has something to remove and reaches the same write error.
  EXPECT_EQ(preference(), json("www.icloud.com.cn"));

  ::testing::internal::CaptureStderr();
  clear_host_preference(*app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[icloud] clear host preference: Is a directory\n");
  EXPECT_EQ(preference(), std::nullopt);
}

TEST_F(RegionPreference, WithoutTheTrayNothingIsStored) {
  ::testing::internal::CaptureStderr();
  // `start_with` is left out on purpose here, so there is no settings record to change. Both calls
  // must return quietly and create no file.
  save_host_preference(*app, "www.icloud.com.cn");
  clear_host_preference(*app);
  HomeUrl home;
  home.url = "https://www.icloud.com/photos";
  sync_home_host(*app, home, "www.icloud.com.cn");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_home_url(home), "https://www.icloud.com.cn/photos") << "the home still follows";
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// One call of `sync_home_host`, with the home URL before and after. Moving the home and storing
// the host are separate effects: either can happen while the other leaves things unchanged.
struct SyncCase {
  const char* name;
  const char* settings;
  const char* home_before;
  const char* host;
  const char* home_after;
  bool written;
  const char* preference_after;
};

void PrintTo(const SyncCase& c, std::ostream* out) { *out << c.name; }

class SyncHomeHost : public RegionPreference, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncHomeHost, MovesTheHomeToTheUsersServiceHost) {
  const auto& c = GetParam();
  start_with(c.settings);
  HomeUrl home;
  home.url = c.home_before;
  sync_home_host(*app, home, c.host);
  EXPECT_EQ(read_home_url(home), c.home_after);
  EXPECT_EQ(preference(), as_json(c.preference_after));
  EXPECT_EQ(read_file(file()), file_expected(c.written));
}

// "same_host_is_remembered" writes although the home does not move, because nothing was stored
// yet. "about:blank" has no host to replace, but the preference is still saved. A sign-in host or
// a foreign one changes neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncHomeHost,
    ::testing::Values(
        SyncCase{"to_china", nullptr, "https://www.icloud.com/photos", "www.icloud.com.cn",
                 "https://www.icloud.com.cn/photos", true, R"("www.icloud.com.cn")"},
        SyncCase{"bare_host", global_stored, "https://www.icloud.com/photos?a=1#b", "ICLOUD.COM.CN",
                 "https://www.icloud.com.cn/photos?a=1#b", true, R"("www.icloud.com.cn")"},
        SyncCase{"back_to_global", china_stored, "https://www.icloud.com.cn/photos", "icloud.com",
                 "https://www.icloud.com/photos", true, R"("www.icloud.com")"},
        SyncCase{"same_host_is_remembered", nullptr, "https://www.icloud.com/photos", "www.icloud.com",
                 "https://www.icloud.com/photos", true, R"("www.icloud.com")"},
        SyncCase{"same_host_already_stored", global_stored, "https://www.icloud.com/photos",
                 "www.icloud.com", "https://www.icloud.com/photos", false, R"("www.icloud.com")"},
        SyncCase{"other_host", global_stored, "https://www.icloud.com/photos", "example.com",
                 "https://www.icloud.com/photos", false, R"("www.icloud.com")"},
        SyncCase{"sign_in_host", nullptr, "https://www.icloud.com/photos", "idmsa.apple.com.cn",
                 "https://www.icloud.com/photos", false, nullptr},
        SyncCase{"home_without_host", nullptr, "about:blank", "www.icloud.com.cn", "about:blank", true,
                 R"("www.icloud.com.cn")"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webhost
