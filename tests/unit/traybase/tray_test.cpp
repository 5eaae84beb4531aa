// The tray icon on the test runtime: its menu, what each item and click does,
// start at sign-in, and Quit.
#include "traybase/tray/tray_icon.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/testing/scratch_app.h"
#include "traybase/before_quit.h"
#include "traybase/settings_store.h"
#include "traybase/tray/tray_menu.h"
#include "traybase/tray_base.h"
#include "traybase/tray_base_state.h"
#include "traybase/window_state.h"

namespace traybase {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = fw::TrayMenuItem::Kind;
using nlohmann::json;

// Used twice: as the application's identifier and as the file name of its autostart entry.
constexpr const char* identifier = "com.example.tray-test";

// Four bytes for each pixel: 32 * 32 * 4 = 4096 bytes, all of the same value.
fw::Icon test_icon() { return {32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x80)}; }

// The embedding program's configuration.
TrayBaseConfig program_config() {
  // The two flags remove the Hide and Always on Top rows that a default configuration has. Each
  // extra item appears in the menu with "extra:" before its id.
  TrayBaseConfig config;
  config.app_name = "Lumenbox";
  config.extra_items = {{"refresh", "Refresh"}, {"sign-out", "Sign Out"}};
  config.default_settings = {{"opacity", 1.0}};
  config.show_hide_item = false;
  config.show_always_on_top_item = false;
  return config;
}

// An application as a program builds it with the tray: a hidden main window
// and the icon, its autostart folder inside its scratch folder.
class Tray : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the handle is still usable. If start() failed early,
  // `listeners` is empty and app() never touches an empty handle. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~Tray() override {
    for (auto id : listeners) app().unlisten(id);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Both the configuration and the data folder are redirected before the application is built, so
  // settings and autostart entries go to the scratch folder and not to the user's own.
  void start(TrayBaseConfig config = program_config(), fw::Icon icon = test_icon()) {
    std::string pattern = (fs::temp_directory_path() / "tray-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    probe.set_app_data_dir(folder / "data");

    fw::AppContext context;
    context.product_name = "Lumenbox";
    context.identifier = identifier;
    context.package.version = "2.0.7";
    context.default_window_icon = std::move(icon);
    fw::Builder builder;
    attach_tray_base(builder);
    // The configuration is captured by copy, while `this` gives the callback access to
    // `installed`. State comes first, then the window, then the tray, and a failure in the first
    // two ends the setup.
    builder.setup([this, config](fw::AppHandle& app) -> fw::Status {
      if (auto state = init_tray_base(app, config); !state) return state;
      fw::WindowOptions options;
      options.label = "main";
      options.visible = false;
      if (auto window = app.create_window(options); !window) return std::move(window).take_error();
      // The result is stored and not returned, so a tray that cannot be installed does not fail
      // the build and a test can examine the error.
      installed = install_tray(app, "Lumenbox");
      return {};
    });
    builder.on_window_event(on_main_window_event);
    auto built = builder.build(std::move(context), probe.runtime(), {});
    ASSERT_TRUE(built.ok()) << built.error();
    application.emplace(std::move(built).value());
    handle.emplace(application->handle());
    // The listeners are in place before probe.start() and append to one vector, so tests can check
    // the number of events as well as their names and payloads.
    listeners.push_back(app().listen("settings:changed", [this](const json& payload) {
      events.emplace_back("settings:changed", payload);
    }));
    for (const char* name : {"tray:action", "tray:check-updates"}) {
      // `name` is a pointer copied into the callback. It stays valid because it points to a string
      // literal.
      listeners.push_back(app().listen(name, [this, name](const json& payload) {
        events.emplace_back(name, payload);
      }));
    }
    probe.start();
    probe.run_pending();
  }

  fw::AppHandle& app() { return *handle; }
  // The probe gives a null pointer when there is no tray icon, so this may be used only after the
  // icon was installed.
  fw::testing::TrayState& tray() { return *probe.tray(tray_icon_id); }
  fw::testing::WindowState& window() { return *probe.window("main"); }
  fs::path settings_file() const { return folder / "data" / "settings.json"; }
  fs::path autostart_entry() const {
    return folder / "config" / "autostart" / (std::string(identifier) + ".desktop");
  }
  json stored_settings() const { return json::parse(fw::testing::read_file(settings_file())); }

  // Delivers the choice and then runs the queued work, so its effects can be checked as soon as
  // this returns. An id that no row has, such as "no-such-item", is also expected to be delivered.
  void choose(const std::string& item_id) {
    ASSERT_TRUE(probe.tray_menu_event(tray_icon_id, item_id));
    probe.run_pending();
  }
  // The reference points into the current menu's items, which a refresh may replace, so look the
  // item up again after each choice. The exception makes a missing id fail the test.
  const fw::TrayMenuItem& item(const std::string& id) {
    for (const auto& entry : tray().menu.items)
      if (entry.id == id) return entry;
    throw std::runtime_error("no menu item " + id);
  }

  fs::path folder;
  // Members are destroyed from the bottom up. The probe stands before the application and its
  // handle so that it outlives them, since the application is built on its runtime.
  fw::testing::Probe probe;
  std::optional<fw::Application> application;
  std::optional<fw::AppHandle> handle;
  fw::Status installed;
  std::vector<std::uint64_t> listeners;
  std::vector<std::pair<std::string, json>> events;
};

// The defaults describe an ordinary row, enabled and unchecked, so an expected row names its state
// only where it differs.
struct MenuRow {
  Kind kind;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
};

std::vector<MenuRow> rows(const fw::TrayMenu& menu) {
  std::vector<MenuRow> result;
  for (const auto& item : menu.items)
    result.push_back({item.kind, item.id, item.label, item.enabled, item.checked});
  return result;
}

// The size check guards the indexing below; when it fails it leaves only this helper, and the
// calling test goes on. Rows are counted from 1 in the failure message.
void expect_menu(const fw::TrayMenu& menu, const std::vector<MenuRow>& expected) {
  auto got = rows(menu);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("menu row " + std::to_string(i + 1));
    EXPECT_EQ(got[i].kind, expected[i].kind);
    EXPECT_EQ(got[i].id, expected[i].id);
    EXPECT_EQ(got[i].label, expected[i].label);
    EXPECT_EQ(got[i].enabled, expected[i].enabled);
    EXPECT_EQ(got[i].checked, expected[i].checked);
  }
}

const MenuRow separator{Kind::separator, "", ""};
const MenuRow start_minimised{Kind::check, "start-minimised", "Start Minimised"};
const MenuRow check_updates{Kind::item, "check-updates", "Check for Updates"};
// The number comes from the package version given in start(). The row is disabled, as it only
// informs.
const MenuRow version{Kind::item, "version", "Version 2.0.7", false};
const MenuRow quit{Kind::item, "quit", "Quit"};

// The program's own items add a third separator. The id "refresh" from the configuration shows up
// as "extra:refresh".
TEST_F(Tray, TheProgramsMenuHasItsOwnItemsBetweenTheSeparators) {
  start();
  ASSERT_TRUE(installed.ok()) << installed.error();
  expect_menu(tray().menu, {{Kind::item, "show", "Show Lumenbox"}, separator, start_minimised,
                            separator, {Kind::item, "extra:refresh", "Refresh"},
                            {Kind::item, "extra:sign-out", "Sign Out"}, separator, check_updates,
                            version, quit});
}

TEST_F(Tray, TheLibraryDefaultsHaveHideAndAlwaysOnTopAndWithoutOwnItemsTwoSeparators) {
  // Only the name is set, so the rows expected here come from the configuration's default flags.
  TrayBaseConfig config;
  config.app_name = "Lumenbox";
  start(config);
  ASSERT_TRUE(installed.ok()) << installed.error();
  expect_menu(tray().menu, {{Kind::item, "show", "Show Lumenbox"},
                            {Kind::item, "hide", "Hide Lumenbox"}, separator,
                            {Kind::check, "always-on-top", "Always on Top"}, start_minimised,
                            separator, check_updates, version, quit});
}

TEST_F(Tray, TheIconShowsTheWindowIconAndTooltipAndOpensItsMenuOnlyFromThePanel) {
  start();
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(tray().options.tooltip, "Lumenbox");
  EXPECT_EQ(tray().options.icon.rgba, test_icon().rgba);
  EXPECT_FALSE(tray().options.menu_on_left_click);
  EXPECT_TRUE(tray().visible);
}

TEST_F(Tray, WithoutAWindowIconInstallingFails) {
  // The icon has no pixels. start() itself still succeeds because the setup keeps the tray's error
  // aside, and the pointer is checked directly since tray() would dereference null.
  start(program_config(), fw::Icon{});
  EXPECT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "default window icon");
  EXPECT_EQ(probe.tray(tray_icon_id), nullptr);
}

TEST_F(Tray, StartMinimisedOnWritesTheFileAndTheAutostartEntryAndLeavesTheWindow) {
  start();
  choose("start-minimised");
  EXPECT_EQ(stored_settings()["startMinimised"], true);
  ASSERT_TRUE(fs::exists(autostart_entry()));
  const std::string entry = fw::testing::read_file(autostart_entry());
  EXPECT_NE(entry.find("Type=Application\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Name=Lumenbox\n"), std::string::npos) << entry;
  // The entry must start the running executable, which here is the test binary. The line break
  // right after the path also means that no arguments follow it.
  EXPECT_NE(entry.find("Exec=" + fs::read_symlink("/proc/self/exe").string() + "\n"),
            std::string::npos)
      << entry;
  // Turning the setting on leaves the hidden window alone; turning it off, further down, shows it.
  EXPECT_FALSE(window().visible);
  EXPECT_TRUE(item("start-minimised").checked);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "settings:changed");
  EXPECT_EQ(events[0].second["startMinimised"], true);

  choose("start-minimised");
  EXPECT_EQ(stored_settings()["startMinimised"], false);
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_TRUE(window().visible);
  EXPECT_FALSE(item("start-minimised").checked);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second["startMinimised"], false);
}

TEST_F(Tray, AlwaysOnTopTwiceLeavesFileWindowAndCheckMarkAsTheyWere) {
  TrayBaseConfig config;
  config.app_name = "Lumenbox";
  start(config);
  // The text is compared byte for byte later, so the second toggle has to restore the whole file
  // and not only the one value.
  const std::string before = fw::testing::read_file(settings_file());
  choose("always-on-top");
  EXPECT_EQ(stored_settings()["alwaysOnTop"], true);
  EXPECT_TRUE(window().always_on_top);
  EXPECT_TRUE(item("always-on-top").checked);
  choose("always-on-top");
  EXPECT_EQ(fw::testing::read_file(settings_file()), before);
  EXPECT_FALSE(window().always_on_top);
  EXPECT_FALSE(item("always-on-top").checked);
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(Tray, ItemsThatOnlyAnnounceAndItemsThatDoNothing) {
  start();
  struct Case {
    std::string item_id;
    std::optional<std::pair<std::string, json>> event;
  };
  // The announced action is whatever follows "extra:", so the bare prefix gives an empty string.
  // "check-updates" carries a JSON null, and nullopt means that no event may arrive at all.
  const std::vector<Case> cases = {
      {"extra:refresh", std::pair<std::string, json>{"tray:action", "refresh"}},
      {"extra:sign-out", std::pair<std::string, json>{"tray:action", "sign-out"}},
      {"extra:", std::pair<std::string, json>{"tray:action", ""}},
      {"check-updates", std::pair<std::string, json>{"tray:check-updates", nullptr}},
      {"version", std::nullopt},
      {"no-such-item", std::nullopt},
  };
  const std::string settings_before = fw::testing::read_file(settings_file());
  // Comparing the number of recorded window calls also catches an item that changes the window and
  // then changes it back.
  const auto calls_before = window().calls.size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item_id);
    // Cleared for each case, so the size check counts only what this one choice sent.
    events.clear();
    choose(c.item_id);
    if (c.event) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0], *c.event);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
  EXPECT_EQ(fw::testing::read_file(settings_file()), settings_before);
  EXPECT_EQ(window().calls.size(), calls_before);
  EXPECT_FALSE(app_quitting(app()));
}

TEST_F(Tray, ALeftClickShowsTheHiddenWindowOtherClicksDoNot) {
  using Event = fw::TrayIconEvent;
  struct Case {
    const char* name;
    Event event;
    bool shows;
  };
  // The two single left-button cases differ only in press and release: the window is shown on
  // release, so one click does not act twice.
  const std::vector<Case> cases = {
      {"right click", {Event::Kind::click, Event::Button::right, Event::ButtonState::up}, false},
      {"context menu", {Event::Kind::context_menu, Event::Button::right, Event::ButtonState::up}, false},
      {"middle click", {Event::Kind::click, Event::Button::middle, Event::ButtonState::up}, false},
      {"left press", {Event::Kind::click, Event::Button::left, Event::ButtonState::down}, false},
      {"left click", {Event::Kind::click, Event::Button::left, Event::ButtonState::up}, true},
      {"left double click", {Event::Kind::double_click, Event::Button::left, Event::ButtonState::up}, true},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a hidden window. The double click follows a click that has just shown it,
    // and would otherwise pass without doing anything.
    hide_main_window_now(app());
    ASSERT_FALSE(window().visible);
    ASSERT_TRUE(probe.tray_icon_event(tray_icon_id, c.event));
    probe.run_pending();
    EXPECT_EQ(window().visible, c.shows);
    if (c.shows) {
      EXPECT_TRUE(window().focused);
    }
  }
}

TEST_F(Tray, ShowAndHideItems) {
  // The default configuration is needed here, because program_config() switches the Hide item off.
  TrayBaseConfig config;
  start(config);
  choose("show");
  EXPECT_TRUE(window().visible);
  choose("hide");
  EXPECT_FALSE(window().visible);
}

// Serves the main thread until the loop has ended; the time it took.
std::optional<std::chrono::steady_clock::duration> run_until_exit(fw::testing::Probe& probe,
                                                                  std::chrono::seconds limit) {
  const auto start = std::chrono::steady_clock::now();
  // The loop waits for an exit code to be present, so a code of 0 ends it too. The limit is
  // checked only between waits and gives nullopt, which the callers treat as a failure.
  while (!probe.exit_code()) {
    if (std::chrono::steady_clock::now() - start > limit) return std::nullopt;
    probe.wait_and_run(100);
  }
  return std::chrono::steady_clock::now() - start;
}

std::string thread_name() {
  // Linux allows 16 bytes for a thread name, including the closing zero, so "before-quit" fits
  // whole.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST_F(Tray, QuitWithAHookThatHangsEndsAfterTheWaitWithStatusZero) {
  start();
  std::atomic<bool> hook_started = false;
  std::string hook_thread;
  set_before_quit_hook(app(), [&](fw::AppHandle) {
    // The name is written before the atomic flag is set, and the test reads the flag before the
    // name. That order makes the plain string visible to the test's thread.
    hook_thread = thread_name();
    hook_started = true;
    // The sleep has to be longer than before_quit_wait for the hook to count as hanging. Nothing
    // after it may use the captured locals, since the hook can still be asleep when the test body
    // has ended.
    std::this_thread::sleep_for(10s);
  });
  choose("quit");
  // The application already counts as quitting while the hook runs, before the loop has ended.
  EXPECT_TRUE(app_quitting(app()));
  auto took = run_until_exit(probe, 20s);
  ASSERT_TRUE(took.has_value());
  EXPECT_EQ(probe.exit_code(), 0);
  EXPECT_TRUE(hook_started);
  EXPECT_EQ(hook_thread, "before-quit");
  // The lower bound shows that the hook was given its full time, the upper one that quitting did
  // not wait much beyond it.
  EXPECT_GE(*took, before_quit_wait);
  EXPECT_LT(*took, before_quit_wait + 3s);
  EXPECT_TRUE(window().destroyed);
  EXPECT_FALSE(tray().visible);
}

TEST_F(Tray, QuitWithoutAHookEndsAtOnce) {
  start();
  choose("quit");
  EXPECT_TRUE(app_quitting(app()));
  auto took = run_until_exit(probe, 20s);
  ASSERT_TRUE(took.has_value());
  EXPECT_EQ(probe.exit_code(), 0);
  // Without a hook there is nothing to wait for, so the exit must come before the waiting time is
  // up.
  EXPECT_LT(*took, before_quit_wait);
  EXPECT_TRUE(window().destroyed);
  EXPECT_FALSE(tray().visible);
}

TEST_F(Tray, AFailedRefreshKeepsTheOldMenuAndTheToggleStillCounts) {
  start();
  // The fault stays active until clear_faults(), so the menu refresh that follows the toggle is
  // refused as well.
  probe.fail_operation("set_menu", "refused");
  choose("start-minimised");
  EXPECT_EQ(stored_settings()["startMinimised"], true);
  EXPECT_FALSE(item("start-minimised").checked);
  probe.clear_faults();
  // The setting was stored although the menu could not be replaced. A later refresh takes the
  // check mark from that state, without a second toggle.
  ASSERT_TRUE(refresh_tray_menu(app()).ok());
  EXPECT_TRUE(item("start-minimised").checked);
}

}  // namespace
}  // namespace traybase
