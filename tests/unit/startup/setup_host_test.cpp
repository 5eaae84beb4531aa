// The set-up: the main window as built, the home URL chosen at start, the
// settings written, and the failures that abort start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "startup_fixture.h"
#include "traybase/settings_store.h"
#include "webhost/desktop_look.h"
#include "webhost/page_scripts.h"
#include "webhost/setup_host.h"

namespace startup_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Two things are examined: the options handed over when the window was made, and the window's own
// state once the set-up has finished with it. A value may be right in one and be changed by a
// later step in the other, so visibility is checked in both.
TEST_F(Startup, BuildsOneHiddenFramelessBrowserWindowOnTheLoadingPage) {
  start({"--start-minimised"});  // keep it hidden so creation state is what we see
  ASSERT_EQ(probe.labels(), std::vector<std::string>{"main"});
  auto& window = main_window();
  const auto& options = window.options;
  EXPECT_EQ(options.page, "index.html");
  EXPECT_EQ(options.title, "Lumenbox");
  EXPECT_EQ(options.width, 1280);
  EXPECT_EQ(options.height, 800);
  EXPECT_TRUE(options.resizable);
  EXPECT_FALSE(options.visible);
  // The service serves its full library only to browsers it knows: the
  // engine presents itself as desktop Safari, never as a Linux browser.
  EXPECT_THAT(options.user_agent, HasSubstr("Macintosh"));
  EXPECT_THAT(options.user_agent, HasSubstr("Safari/"));
  EXPECT_THAT(options.user_agent, Not(HasSubstr("Linux")));
  EXPECT_EQ(options.data_dir, data_dir / "webview");
  EXPECT_TRUE(std::filesystem::is_directory(data_dir / "webview"));
  EXPECT_TRUE(options.drag_band.has_value()) << "the frameless window moves by its page's bar";
  EXPECT_TRUE(options.on_page_load && options.on_navigation && options.on_download &&
              options.on_new_window);

  EXPECT_FALSE(window.visible);
  EXPECT_FALSE(window.decorations);
  EXPECT_TRUE(window.shadow);
  // Both colours are optionals that the loop below dereferences, so a missing one has to end the
  // test here.
  ASSERT_TRUE(window.background && window.page_background);
  for (auto colour : {*window.background, *window.page_background}) {
    // With channels that stop at 255, the sum 1020 is reached only when all four are full. One
    // comparison thus proves opaque white, and a single transparent or tinted channel lowers the
    // sum.
    EXPECT_EQ(colour.red + colour.green + colour.blue + colour.alpha, 4 * 255);
  }
  EXPECT_TRUE(window.navigations.empty()) << "the service is not loaded by the set-up itself";
}

TEST_F(Startup, TheWindowCarriesThePageScriptsFontsAndToolbarEverywhereTheBarOnTop) {
  start();
  const auto& scripts = main_window().options.init_scripts;
  // The loop below indexes the list by position, so a wrong count must stop the test before it
  // reads past the end.
  ASSERT_EQ(scripts.size(), 3u);
  const std::string* texts[] = {&webhost::FONT_FIX_SCRIPT(), &webhost::TOOLBAR_HIDE_SCRIPT(),
                                &webhost::WINDOW_CHROME_SCRIPT()};
  // Matched by index with the texts above: the fonts and toolbar scripts also run in frames, while
  // the title bar belongs to the top page alone and would otherwise be drawn again inside each
  // frame.
  const bool top_only[] = {false, false, true};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(scripts[i].source, *texts[i]) << "script " << i;
    EXPECT_EQ(scripts[i].main_frame_only, top_only[i]) << "script " << i;
  }
}

TEST(PageScripts, EachTextIsCompiledInAndOwnsItsElement) {
  // Each id is searched for together with its double quotes, so it must stand in the script as a
  // whole literal; a longer id that merely begins the same way does not match.
  const std::pair<const std::string*, const char*> owners[] = {
      {&webhost::FONT_FIX_SCRIPT(), "\"icloud-win-font-fix\""},
      {&webhost::TOOLBAR_HIDE_SCRIPT(), "\"icloud-win-toolbar-hide\""},
      {&webhost::WINDOW_CHROME_SCRIPT(), "\"icloud-win-chrome-style\""}};
  for (const auto& [text, id] : owners) EXPECT_THAT(*text, HasSubstr(id));
  EXPECT_NE(webhost::FONT_FIX_SCRIPT(), webhost::TOOLBAR_HIDE_SCRIPT());
  EXPECT_NE(webhost::TOOLBAR_HIDE_SCRIPT(), webhost::WINDOW_CHROME_SCRIPT());
}

// How the folders were before the start: none (not there yet) or a mode.
class PrivateFolders : public Startup,
                       public ::testing::WithParamInterface<std::filesystem::perms> {};

// The parameter none means that nothing exists and the start has to create the folders itself.
// With 0755 or 0777 the tree is laid out beforehand, and the start has to tighten what it finds,
// down to the files inside.
TEST_P(PrivateFolders, DataFolderAndBrowserFolderAreTheUsersOnly) {
  using std::filesystem::perms;
  const auto engine_folder = data_dir / "webview" / "storage";
  const auto engine_file = engine_folder / "cookies.sqlite";
  const auto outside = root / "shared.txt";  // reached through a link: left alone
  if (GetParam() != perms::none) {
    std::filesystem::create_directories(engine_folder);
    write_file(engine_file, "x");
    write_file(outside, "y");
    // Changing a mode through a symbolic link changes the link's target. This link leads out of
    // the data folder, so a walk that followed it would turn the outside file's 0644 into
    // something else, which the last check would catch.
    std::filesystem::create_symlink(outside, engine_folder / "link");
    for (const auto& path : {data_dir, data_dir / "webview", engine_folder})
      std::filesystem::permissions(path, GetParam());
    // A file gets the folder's mode without the execute bits: 0755 becomes 0644 and 0777 becomes
    // 0666. Both must end as 0600.
    std::filesystem::permissions(engine_file, GetParam() & perms(0666));
    // Set outright, so that the mode expected at the end does not depend on the umask the tests
    // run under.
    std::filesystem::permissions(outside, perms(0644));
  }
  start();
  for (const auto& folder : {data_dir, data_dir / "webview"})
    EXPECT_EQ(std::filesystem::status(folder).permissions(), perms(0700)) << folder;
  if (GetParam() != perms::none) {
    // What the engine made under its folder is the user's only too.
    EXPECT_EQ(std::filesystem::status(engine_folder).permissions(), perms(0700));
    EXPECT_EQ(std::filesystem::status(engine_file).permissions(), perms(0600));
    EXPECT_EQ(std::filesystem::status(outside).permissions(), perms(0644));
  }
}

INSTANTIATE_TEST_SUITE_P(Startup, PrivateFolders,
                         ::testing::Values(std::filesystem::perms::none, std::filesystem::perms(0755),
                                           std::filesystem::perms(0777)));

TEST_F(Startup, FirstStartWritesTheSeededSettingsFile) {
  start();
  // The whole text is compared, which pins the order of the members, the two-space indent, 1.0
  // rather than 1, and the absence of a final newline.
  EXPECT_EQ(read_file(settings_path()),
            "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}");
  EXPECT_EQ(std::filesystem::status(settings_path()).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(home_url_via_refresh(), "https://www.icloud.com/photos");
}

// One bad byte in the settings file: the program starts with the defaults
// and keeps the file beside.
TEST_F(Startup, SettingsFileThatIsNotTextDoesNotStopTheStart) {
  // The byte 0xFF occurs nowhere in valid UTF-8. The readable members around it are not salvaged
  // either: the file written afterwards has opacity 1.0, not 0.5, and no region.
  write_file(settings_path(), "{\"opacity\": 0.5, \"icloudHost\": \"www.icloud.com.cn\xff\"}");
  start();
  EXPECT_NE(probe.window("main"), nullptr);
  EXPECT_EQ(read_file(settings_path()),
            "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}");
  EXPECT_TRUE(std::filesystem::exists(data_dir / "settings.json.broken"));
}

TEST_F(Startup, StoredOpacityIsResetToOpaque) {
  write_file(settings_path(), R"({"opacity": 0.5, "alwaysOnTop": false, "startMinimised": false})");
  start();
  EXPECT_EQ(main_window().opacity, 1.0);
  // The comma belongs to the match: it ends the number, so a value such as 1.05 would not pass.
  EXPECT_THAT(read_file(settings_path()), HasSubstr("\"opacity\": 1.0,"));
}

struct HomeCase {
  const char* name;
  const char* settings;  // nullptr: no settings file
  const char* cookies;   // nullptr: no cookie file
  const char* home;
  // Written as JSON text, quotes included, so that the number 1 and a string stay distinguishable
  // in the file.
  const char* stored_preference;  // the "icloudHost" member afterwards, or nullptr
};

// The expiry lies decades ahead, so the cookie counts as live whenever the test runs.
constexpr const char* china_auth_cookie = R"([{"url": "https://www.icloud.com.cn/",
  "name": "X-APPLE-WEBAUTH-TOKEN", "value": "v", "domain": ".icloud.com.cn", "path": "/",
  "secure": true, "httpOnly": true, "expirationDate": 4102444800, "sameSite": "lax"}])";

// GoogleTest finds this by argument-dependent lookup, so it has to stay in HomeCase's namespace.
// Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const HomeCase& c, std::ostream* out) { *out << c.name; }

class HomeUrlChoice : public Startup, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(HomeUrlChoice, FollowsCookieRegionThenStoredPreference) {
  const auto& c = GetParam();
  // Both files must be in place before the start, which is when the home page is decided.
  if (c.settings) write_file(settings_path(), c.settings);
  if (c.cookies) write_file(data_dir / "cookies.json", c.cookies);
  start({"--start-minimised"});
  // Decided beside the window's set-up, by the first navigation.
  ASSERT_TRUE(wait_for_home_page());
  // The wait above is an ASSERT, so the list is known to hold an entry before its front is read.
  EXPECT_EQ(main_window().navigations.front(), c.home);
  EXPECT_EQ(home_url_via_refresh(), c.home);
  auto text = read_file(settings_path());
  if (c.stored_preference) {
    EXPECT_THAT(text, HasSubstr(std::string("\"icloudHost\": ") + c.stored_preference));
  } else {
    EXPECT_THAT(text, ::testing::Not(HasSubstr("icloudHost")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HomeUrlChoice,
    ::testing::Values(
        HomeCase{"nothing_stored", nullptr, nullptr, "https://www.icloud.com/photos", nullptr},
        HomeCase{"bare_china_preference", R"({"icloudHost": "ICLOUD.com.cn"})", nullptr,
                 "https://www.icloud.com.cn/photos", "\"www.icloud.com.cn\""},
        HomeCase{"china_cookie_beats_global_preference", R"({"icloudHost": "www.icloud.com"})",
                 china_auth_cookie, "https://www.icloud.com.cn/photos", "\"www.icloud.com.cn\""},
        HomeCase{"preference_of_wrong_type_is_kept", R"({"icloudHost": 1})", nullptr,
                 "https://www.icloud.com/photos", "1"},
        HomeCase{"unrelated_host_is_kept", R"({"icloudHost": "example.com"})", nullptr,
                 "https://www.icloud.com/photos", "\"example.com\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Startup, RefreshActionLoadsHomeAndOtherActionsDoNothing) {
  start();
  // Drops whatever the start has loaded so far, so that the single navigation expected below is
  // the refresh's. Had the unknown action loaded something as well, the list would hold two.
  main_window().navigations.clear();
  app().emit("tray:action", "unknown");
  app().emit("tray:action", "\"refresh\"");
  probe.run_pending();
  EXPECT_EQ(main_window().navigations, std::vector<std::string>{"https://www.icloud.com/photos"});
}

TEST_F(Startup, SettingsChangesAreAnnouncedWithTheWholeRecord) {
  // Opacity is left out and must be announced as its default 1.0, while zeta, which the program
  // has no field for, must survive the round trip.
  write_file(settings_path(), R"({"startMinimised": true, "zeta": {"b": 1, "a": 2}})");
  start();
  nlohmann::json announced;
  // If no event came, the value would stay null and the comparison would fail. Nothing pending is
  // run before that check, so the listener must have been called by the time update_settings
  // returns.
  app().listen("settings:changed", [&](const nlohmann::json& payload) { announced = payload; });
  auto changed = traybase::update_settings(app(), [](traybase::PersistedSettings& settings) {
    settings.always_on_top = true;
    return true;
  });
  ASSERT_TRUE(changed.ok()) << changed.error();
  // JSON objects compare equal whatever the order of their members, so zeta's a and b may come
  // back in either order.
  EXPECT_EQ(announced, nlohmann::json::parse(R"({"opacity": 1.0, "alwaysOnTop": true,
      "startMinimised": true, "zeta": {"a": 2, "b": 1}})"));
  EXPECT_THAT(read_file(settings_path()), HasSubstr("\"alwaysOnTop\": true,"));
}

// The set-up called by hand, so its error comes back instead of ending the process.
fw::Status setup_by_hand(fw::testing::Probe& probe) {
  auto built = fw::Builder{}.build(fw::AppContext{}, probe.runtime(), {});
  if (!built) {
    ADD_FAILURE() << "build: " << built.error();
    return std::move(built).take_error();
  }
  // The built program ends with this function, so callers judge the outcome by the returned status
  // and by what the probe recorded.
  auto app = built.value().handle();
  return webhost::setup_host(app, {"Lumenbox", "https://www.icloud.com/photos"});
}

TEST_F(Startup, UnreadableSettingsAbortTheSetUp) {
  // A directory in the file's place fails to read for every user, root included, which removing
  // the read permission would not achieve.
  std::filesystem::create_directories(settings_path());  // there, but cannot be read
  auto result = setup_by_hand(probe);
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(probe.labels().empty()) << "no window is built after a failed tray set-up";
}

TEST_F(Startup, WindowThatCannotBeBuiltAbortsTheSetUp) {
  // The injected text has to come out in the set-up's error. It is matched as a part, leaving room
  // for words added on the way up.
  probe.fail_operation("create_window", "no display");
  auto result = setup_by_hand(probe);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), HasSubstr("no display"));
}

TEST_F(Startup, TrayIconThatCannotBeMadeAbortsTheSetUpAfterTheWindow) {
  // Built in the test itself rather than through setup_by_hand, so that the program is still alive
  // while its window is looked at below.
  auto built = fw::Builder{}.build(fw::AppContext{}, probe.runtime(), {});
  ASSERT_TRUE(built.ok()) << built.error();
  auto app = built.value().handle();
  auto result = webhost::setup_host(app, {"Lumenbox", "https://www.icloud.com/photos"});
  ASSERT_FALSE(result.ok());
  // The empty AppContext brings no icon, and that is where the set-up stops. The window is there
  // already, since it is made before the tray icon, but it must still be hidden.
  EXPECT_EQ(result.error(), "default window icon");
  EXPECT_EQ(probe.labels(), std::vector<std::string>{"main"});
  EXPECT_FALSE(probe.window("main")->visible) << "no start-up show after a failed set-up";
}

TEST_F(Startup, TheTrayIconComesWithTheWindow) {
  start();
  auto* tray = probe.tray("main-tray");
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->options.tooltip, "Lumenbox");
  EXPECT_EQ(tray->menu.items.size(), 10u);
}

}  // namespace
}  // namespace startup_test

namespace startup_test {
namespace {

// The scheme the last run kept is the window's from its first frame; the
// desktop's answer, when it comes, is applied to the window and kept.
TEST_F(Startup, TheKeptAppearanceIsTheFirstFramesAndTheDesktopsAnswerIsKept) {
  write_file(settings_path(), R"({"opacity": 1.0, "appearance": {"colorScheme": "dark", "highContrast": true}})");
  start({"--start-minimised"});
  const auto& window = main_window();
  // Repeats what the settings file above says, so that the expected colours and style sheets can
  // be worked out from it.
  const fw::Appearance kept{fw::ColorScheme::dark, true};
  ASSERT_TRUE(window.options.first_frame.has_value());
  EXPECT_EQ(window.options.first_frame->background.red, webhost::loading_look(kept).background.red);
  EXPECT_EQ(window.options.first_frame->foreground.red, webhost::loading_look(kept).foreground.red);
  EXPECT_EQ(window.options.style_sheets, webhost::page_style_sheets(kept));
  // The comparison above takes its expected list from page_style_sheets itself, so it could not
  // notice the high-contrast sheet missing there; this line does.
  EXPECT_THAT(window.options.style_sheets, ::testing::Contains(webhost::HIGH_CONTRAST_STYLE()));

  // Whatever this machine's desktop says (no session bus: the toolkit's
  // own, no preference), the window and the file follow it. (The answer
  // may have come during the start already.)
  for (int i = 0; i < 50 && !main_window().first_frame; ++i) probe.wait_and_run(100);
  ASSERT_TRUE(main_window().first_frame.has_value()) << "the desktop's answer never came";
  const fw::Appearance answer = app().appearance();
  EXPECT_EQ(main_window().first_frame->background.red, webhost::loading_look(answer).background.red);
  EXPECT_EQ(main_window().page_background->red, webhost::window_background(answer).red);
  // When the answer equals the kept appearance, the sheets given at creation are right already, so
  // the test does not demand that they be set again.
  if (answer != kept) {
    EXPECT_EQ(main_window().style_sheets, webhost::page_style_sheets(answer));
  }
  const std::string file = read_file(settings_path());
  // An appearance without any preference is kept by leaving the member out, so the one written at
  // the top of this test must be gone from the file.
  if (answer == fw::Appearance{}) {
    EXPECT_THAT(file, Not(HasSubstr("\"appearance\"")));
  } else {
    EXPECT_THAT(file, HasSubstr(webhost::appearance_json(answer).dump().substr(0, 10)));
  }
}

}  // namespace
}  // namespace startup_test
