// The tray icon of the real program, seen and used over the session bus as a
// desktop panel sees and uses it: registration with the panel's watcher (also
// one that starts late), the item's properties and menu, a click on the icon,
// each menu item's effect, and Quit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/tray_panel.h"
#include "webhost/session/cookie_schedule.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fixture that plays the panel: it reads and clicks the program's item over the session bus and
// keeps the watcher processes a test starts. SetUp starts no watcher, so a test that needs the
// item registered calls start_watcher, and the others reach the item directly by its bus name.
class TrayTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // before anything here builds on it.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(panel.connected()) << "no session bus";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Checked first because a path must not be built from a null pointer.
    ASSERT_NE(config, nullptr);
    autostart_entry = fs::path(config) / "autostart" / (std::string(app_id) + ".desktop");
    record = log_dir_ / "watcher.log";
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "---- watcher record ----\n";
      for (const auto& line : watcher_record(record)) std::cerr << line << "\n";
    }
    // Clearing the list ends the watchers, and this happens before the base class tears down what
    // they ran in.
    watchers.clear();
    ServiceTest::TearDown();
  }

  // The tests' StatusNotifierWatcher with its host, owning its name once this returns.
  void start_watcher() {
    // Each watcher of a test is given the same record file, so registrations add up over a
    // restart: one with the first watcher and one with the second make 2.
    auto watcher = Process::start({STATUS_NOTIFIER_WATCHER_PATH, record.string(), "--host"},
                                  log_dir_ / ("watcher-" + std::to_string(watchers.size()) + ".log"));
    ASSERT_TRUE(watcher.has_value());
    // Moved into the fixture so that the process outlives this function.
    watchers.push_back(std::move(*watcher));
    // Without this wait a program launched next could look for the watcher before its name is
    // taken.
    ASSERT_TRUE(eventually([&] { return panel.has_owner("org.kde.StatusNotifierWatcher"); }, 10s));
  }

  // The program's item, once it is on the bus.
  std::string item_of(Process& program) {
    const std::string name = TrayPanel::item_name(program.pid());
    // The wait also ends when the program dies, so a crash does not cost the full 30 s; the second
    // running() check then turns that early end into a failure. The name is returned even so,
    // since a function with a result cannot use ASSERT.
    EXPECT_TRUE(eventually([&] { return panel.has_owner(name) || !program.running(); }, 30s) &&
                program.running())
        << "the tray item never came on the bus";
    return name;
  }

  // Reads the menu afresh on each call, so the entry shows the state at that moment. An unreadable
  // menu and a missing label both give nullopt.
  std::optional<PanelEntry> entry(const std::string& name, const std::string& label) {
    auto entries = panel.menu(name);
    if (!entries) return std::nullopt;
    for (const auto& e : *entries)
      if (e.label == label) return e;
    return std::nullopt;
  }

  int start_minimised_mark(const std::string& name) {
    auto found = entry(name, "Start Minimised");
    // -2 stands for a missing entry or menu and stays apart from -1 (no check mark), 0 (off) and 1
    // (on).
    return found ? found->toggle_state : -2;
  }

  // Closing the window as the window manager's close does: it hides.
  void close_window(XWindowId window) {
    // With -i the window is given by its id, and -c asks for a close instead of killing the
    // client. The assertion only shows that the tool ran; the wait below shows that the close took
    // effect.
    ASSERT_TRUE(tool({"wmctrl", "-i", "-c", hex(window)}).has_value());
    ASSERT_TRUE(eventually([&] { return !x_->viewable(window); }, 10s)) << "the window stayed up";
  }

  TrayPanel panel;
  // Present only while Start Minimised is switched on.
  fs::path autostart_entry;
  fs::path record;
  std::list<Process> watchers;
};

// The icon file as the panel gets it: ARGB in network byte order.
std::vector<std::uint8_t> expected_pixmap() {
  const std::string rgba = read_text(LUMENBOX_ICON_RGBA);
  std::vector<std::uint8_t> argb(rgba.size());
  // Alpha moves from the end of each pixel to its front: the bytes 10 20 30 FF become FF 10 20 30.
  // The bound i + 3 keeps a cut-off last pixel from being read past the end.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = static_cast<std::uint8_t>(rgba[i + 3]);
    argb[i + 1] = static_cast<std::uint8_t>(rgba[i]);
    argb[i + 2] = static_cast<std::uint8_t>(rgba[i + 1]);
    argb[i + 3] = static_cast<std::uint8_t>(rgba[i + 2]);
  }
  return argb;
}

// Follows one program run through two watchers: the first must hear of the item once, then
// properties, icon and menu are compared with fixed values, and a watcher started afterwards must
// hear of the same item again.
TEST_F(TrayTest, RegistersWithThePanelAndAgainWithALateOneAndShowsTheProgramsMenu) {
  start_watcher();
  auto& program = launch({});
  const std::string name = item_of(program);
  ASSERT_TRUE(eventually([&] { return registrations(record, name) == 1; }, 20s))
      << "the item did not register with the watcher";

  EXPECT_EQ(panel.text_property(name, "Title"), "Lumenbox");
  EXPECT_EQ(panel.text_property(name, "Status"), "Active");
  EXPECT_EQ(panel.text_property(name, "Category"), "ApplicationStatus");
  EXPECT_EQ(panel.text_property(name, "Id"), app_id);
  EXPECT_EQ(panel.text_property(name, "Menu"), "/MenuBar");
  // item_property hands over a new reference, so each value read this way is released in its own
  // branch.
  if (GVariant* is_menu = panel.item_property(name, "ItemIsMenu")) {
    EXPECT_FALSE(g_variant_get_boolean(is_menu)) << "a left click must not open the menu";
    g_variant_unref(is_menu);
  } else {
    ADD_FAILURE() << "no ItemIsMenu";
  }
  if (GVariant* tooltip = panel.item_property(name, "ToolTip")) {
    const gchar* title = nullptr;
    // The null arguments skip the fields not needed. "&s" lends a pointer into the tooltip's own
    // data, so the title is compared before the unref.
    g_variant_get(tooltip, "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
    EXPECT_STREQ(title, "Lumenbox");
    g_variant_unref(tooltip);
  } else {
    ADD_FAILURE() << "no ToolTip";
  }
  // Every size a panel draws at, on a plain and a HiDPI screen, smallest first.
  if (GVariant* pixmaps = panel.item_property(name, "IconPixmap")) {
    std::vector<int> sides;
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
      gint32 width = 0, height = 0;
      GVariant* bytes = nullptr;
      // "@ay" yields the byte array as a separate reference to release in each round. The data
      // pointer below reaches into it, so every comparison comes before that release.
      g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
      gsize size = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
      EXPECT_EQ(width, height);
      // Four bytes a pixel: a side of 32 needs 32 * 32 * 4 = 4096 bytes. The cast comes first so
      // that the product is computed as gsize.
      EXPECT_EQ(size, static_cast<gsize>(width) * height * 4) << width << " px";
      // The reference file has this size only, so the other sizes are checked for shape and length
      // but not for their pixels.
      if (width == 32) {
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), expected_pixmap());
      }
      sides.push_back(width);
      g_variant_unref(bytes);
    }
    EXPECT_EQ(sides, (std::vector<int>{16, 22, 24, 32, 48, 64}));
    g_variant_unref(pixmaps);
  } else {
    ADD_FAILURE() << "no IconPixmap";
  }
  // Not installed in this world: no themed name that would find no icon.
  EXPECT_EQ(panel.text_property(name, "IconName"), "");

  struct Row {
    std::string type, label;
    bool enabled;
    std::string toggle_type;
    int toggle_state;
  };
  // Rows are compared by position, so the order counts. Start Minimised begins at 0, switched off,
  // while rows without a check mark carry -1.
  const std::vector<Row> expected = {
      {"standard", "Show Lumenbox", true, "", -1},
      {"separator", "", true, "", -1},
      {"standard", "Start Minimised", true, "checkmark", 0},
      {"separator", "", true, "", -1},
      {"standard", "Refresh", true, "", -1},
      {"standard", "Sign Out", true, "", -1},
      {"separator", "", true, "", -1},
      {"standard", "Check for Updates", true, "", -1},
      {"standard", "Version " LUMENBOX_VERSION, false, "", -1},
      {"standard", "Quit", true, "", -1},
  };
  auto menu = panel.menu(name);
  ASSERT_TRUE(menu.has_value());
  // Must be fatal: the loop indexes the menu by the expected rows and would run past the end of a
  // shorter one.
  ASSERT_EQ(menu->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("menu row " + std::to_string(i + 1));
    EXPECT_EQ((*menu)[i].type, expected[i].type);
    EXPECT_EQ((*menu)[i].label, expected[i].label);
    EXPECT_EQ((*menu)[i].enabled, expected[i].enabled);
    EXPECT_EQ((*menu)[i].toggle_type, expected[i].toggle_type);
    EXPECT_EQ((*menu)[i].toggle_state, expected[i].toggle_state);
  }

  // The panel restarts after the program: its new watcher hears of the item.
  watchers.clear();
  // The old name has to be gone first, or the wait in start_watcher could be satisfied by the
  // watcher that is just ending.
  ASSERT_TRUE(eventually([&] { return !panel.has_owner("org.kde.StatusNotifierWatcher"); }, 10s));
  start_watcher();
  // Two in the shared record: one from the first watcher and one from this one.
  EXPECT_TRUE(eventually([&] { return registrations(record, name) == 2; }, 20s))
      << "the item did not register with the late watcher";
  EXPECT_TRUE(program.running());
}

// The counterpart of the empty IconName above: once the theme holds a file named after app_id, the
// item must offer that name.
TEST_F(TrayTest, AnIconInstalledInTheThemeIsOfferedByItsName) {
  const fs::path apps = fs::path(std::getenv("XDG_DATA_HOME")) / "icons" / "hicolor" / "32x32" / "apps";
  fs::create_directories(apps);
  // Takes the PNG that lies beside the RGBA file under the same stem; its new file name without
  // the extension is what IconName must return.
  fs::copy_file(fs::path(LUMENBOX_ICON_RGBA).replace_extension(".png"), apps / (std::string(app_id) + ".png"));
  start_watcher();
  auto& program = launch({});
  const std::string name = item_of(program);
  ASSERT_TRUE(eventually([&] { return registrations(record, name) == 1; }, 20s))
      << "the item did not register with the watcher";
  EXPECT_EQ(panel.text_property(name, "IconName"), app_id);
}

// No watcher is started, so activate reaches the item by its own bus name and does not depend on a
// registration.
TEST_F(TrayTest, WithoutAPanelAClickOnTheIconShowsTheWindowStartedHidden) {
  auto& program = launch({"--start-minimised"});
  const std::string name = item_of(program);
  // A window that shows itself when the page has loaded would be missed by an earlier look, so the
  // hidden check waits for the load.
  ASSERT_TRUE(eventually(start_page_load_reported, 20s)) << "the start page never reported its load";
  for (const auto window : main_windows(program)) ASSERT_FALSE(x_->viewable(window)) << "shown by itself";
  ASSERT_TRUE(panel.activate(name));
  EXPECT_TRUE(wait_until_shown(program, 10s).has_value()) << "a left click did not show the window";
}

// Switches the setting on and off again through the menu, and checks each time that the settings
// file, the autostart entry, the check mark and the window agree.
TEST_F(TrayTest, StartMinimisedThroughTheMenuSwitchesStartAtSignInAndTheCheckMark) {
  auto& program = launch({});
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value());
  const std::string name = item_of(program);
  unsigned first_revision = 0;
  ASSERT_TRUE(panel.menu(name, &first_revision).has_value());

  ASSERT_TRUE(panel.click(name, "Start Minimised"));
  // The default false makes a missing key count as not switched on yet.
  ASSERT_TRUE(eventually([&] { return read_settings().value("startMinimised", false); }, 10s));
  ASSERT_TRUE(eventually([&] { return fs::exists(autostart_entry); }, 10s)) << "no autostart entry";
  const std::string text = read_text(autostart_entry);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Name=Lumenbox\n"), std::string::npos) << text;
  // The newline right after the path makes the match fail if arguments follow it.
  EXPECT_NE(text.find("Exec=" + fs::canonical(program_).string() + "\n"), std::string::npos) << text;
  unsigned revision = 0;
  ASSERT_TRUE(panel.menu(name, &revision).has_value());
  // The revision must rise, because a panel goes by it to know that its copy of the layout is
  // stale.
  EXPECT_GT(revision, first_revision) << "the panel is not told to draw the menu again";
  EXPECT_EQ(start_minimised_mark(name), 1);
  EXPECT_TRUE(x_->viewable(*window)) << "switching it on hid the window";

  // Hidden first, so that the window's return after switching off can be seen at all.
  close_window(*window);
  ASSERT_TRUE(panel.click(name, "Start Minimised"));
  // Here the default is true, so a missing key does not pass: the file must say false outright.
  ASSERT_TRUE(eventually([&] { return !read_settings().value("startMinimised", true); }, 10s));
  EXPECT_TRUE(eventually([&] { return !fs::exists(autostart_entry); }, 10s)) << "the entry stayed";
  EXPECT_EQ(start_minimised_mark(name), 0);
  EXPECT_TRUE(wait_until_shown(program, 10s).has_value()) << "switching it off did not show the window";
}

TEST_F(TrayTest, VersionDoesNothingAndRefreshLoadsTheStartPage) {
  auto& program = launch({});
  ASSERT_TRUE(wait_until_shown(program).has_value());
  const std::string name = item_of(program);
  ASSERT_TRUE(eventually([&] { return find_request(0, service_host, "GET", home_path) != std::string::npos; },
                         30s));
  // Gives the page's trailing requests time to arrive, as the count taken next must stay exact for
  // the comparison below.
  watch_for(1s);
  const std::size_t before = requests().size();
  const std::string settings_before = read_text(data_dir_ / "settings.json");

  // A greyed item: a panel never sends it; one that did would change nothing.
  ASSERT_EQ(entry(name, "Version " LUMENBOX_VERSION).value_or(PanelEntry{}).enabled, false);
  // The result is ignored on purpose: only the absence of any effect is tested, not how the call
  // is answered.
  panel.click(name, "Version " LUMENBOX_VERSION);
  watch_for(2s);
  EXPECT_EQ(requests().size(), before);
  EXPECT_EQ(read_text(data_dir_ / "settings.json"), settings_before);
  EXPECT_TRUE(program.running());

  ASSERT_TRUE(panel.click(name, "Refresh"));
  // The count from before still serves as the starting point, since the greyed click was to add no
  // request.
  EXPECT_TRUE(eventually([&] { return find_request(before, service_host, "GET", home_path) != std::string::npos; },
                         20s))
      << "Refresh did not load the start page";
}

// Checks the sign-out in three stages: the file and the region setting change, the cookie poll
// then leaves the file alone, and a second run starts signed out.
TEST_F(TrayTest, SignOutWipesTheSignInAndGoesHome) {
  auto& program = launch({});
  ASSERT_TRUE(sign_in_and_return_home(program).has_value());
  const auto file = data_dir_ / "cookies.json";
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(file); }, 30s)) << "no cookie file";
  // The key must be there before the click, or finding it absent later would prove nothing.
  ASSERT_TRUE(eventually([&] { return read_settings().contains("icloudHost"); }, 10s));
  const std::string name = item_of(program);

  const std::size_t before = requests().size();
  const auto signed_in_file = file_stamp(file);
  ASSERT_TRUE(signed_in_file.has_value());
  ASSERT_TRUE(panel.click(name, "Sign Out"));
  // The start page's load after the sign-out records its region again a
  // moment later: the settings are watched closely from the click on.
  bool rewritten = false;
  bool forgotten = false;
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Each flag stays set once seen, so the two events may come in either order, and a key that is
  // gone for a moment and then written back still counts. The short sleep is there to catch that
  // gap.
  while ((!rewritten || !forgotten) && std::chrono::steady_clock::now() < until) {
    if (!rewritten) rewritten = file_stamp(file) != signed_in_file;
    if (!forgotten) forgotten = !read_settings().contains("icloudHost");
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(rewritten) << "the cookie file was not written at the sign-out";
  EXPECT_TRUE(forgotten) << "the region preference stayed";
  std::size_t home = std::string::npos;
  ASSERT_TRUE(eventually(
      [&] { return (home = find_request(before, service_host, "GET", home_path)) != std::string::npos; }, 20s))
      << "the window did not go to the start page";
  EXPECT_FALSE(carries_auth(requests()[home])) << requests()[home].cookie;

  // The cookie poll finds nothing to save from now on.
  struct stat before_poll {};
  ASSERT_EQ(::stat(file.c_str(), &before_poll), 0);
  const std::string content = read_text(file);
  // One interval and a second more, so that at least one poll falls into the wait.
  watch_for(webhost::session::CookieSchedule{}.poll_interval + 1s);
  struct stat after_poll {};
  ASSERT_EQ(::stat(file.c_str(), &after_poll), 0);
  EXPECT_EQ(read_text(file), content);
  // Equal content alone would miss a rewrite with the same bytes; the modification time, down to
  // the nanosecond, shows it.
  EXPECT_EQ(after_poll.st_mtim.tv_sec, before_poll.st_mtim.tv_sec);
  EXPECT_EQ(after_poll.st_mtim.tv_nsec, before_poll.st_mtim.tv_nsec);

  // What the file now holds brings the next start up signed out.
  program.signal(SIGTERM);
  ASSERT_TRUE(program.wait_exit(15s).has_value()) << "still running 15 s after SIGTERM";
  // Taken after the first run has exited, so none of its requests can pass for the second run's.
  const std::size_t second_run = requests().size();
  auto& second = launch({});
  std::size_t next_home = std::string::npos;
  ASSERT_TRUE(eventually(
      [&] { return (next_home = find_request(second_run, service_host, "GET", home_path)) != std::string::npos; },
      30s))
      << "the next run never asked for the start page";
  EXPECT_FALSE(carries_auth(requests()[next_home])) << "signed in again: " << requests()[next_home].cookie;
  EXPECT_TRUE(second.running());
}

TEST_F(TrayTest, QuitEndsTheProgramCleanlyAndTheItemLeavesThePanel) {
  start_watcher();
  auto& program = launch({});
  ASSERT_TRUE(wait_until_shown(program).has_value());
  const std::string name = item_of(program);
  ASSERT_TRUE(eventually([&] { return registrations(record, name) == 1; }, 20s));

  ASSERT_TRUE(panel.click(name, "Quit"));
  const auto ended = program.wait_exit(15s);
  ASSERT_TRUE(ended.has_value()) << "still running 15 s after Quit";
  EXPECT_TRUE(ended->exited && ended->code == 0) << describe(*ended);
  // Asked without waiting: by the time the process has been seen to exit, its name must be off the
  // bus.
  EXPECT_FALSE(panel.has_owner(name));
  // The watcher is a separate process and writes its record in its own time, hence the wait.
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& line : watcher_record(record))
          if (line == "unregistered " + name + "/StatusNotifierItem") return true;
        return false;
      },
      10s))
      << "the watcher still lists the item";
  EXPECT_TRUE(main_windows(program).empty()) << "a window outlived Quit";
}

// A real desktop panel from the distribution: xfce4-panel with its status
// tray, which is the StatusNotifierWatcher and host here, and which the
// program takes for a tray.
TEST_F(TrayTest, ARealPanelListsTheItem) {
  const fs::path channel_folder =
      fs::path(std::getenv("XDG_CONFIG_HOME")) / "xfce4" / "xfconf" / "xfce-perchannel-xml";
  fs::create_directories(channel_folder);
  // The configuration has to be in place before the panel starts and reads it.
  fs::copy_file(XFCE4_PANEL_CONFIG, channel_folder / "xfce4-panel.xml");
  auto panel_process = Process::start({"xfce4-panel", "--disable-wm-check"}, log_dir_ / "panel.log");
  ASSERT_TRUE(panel_process.has_value()) << "xfce4-panel is missing (run scripts/setup.sh)";
  // Kept with the watchers so that TearDown ends the panel too.
  watchers.push_back(std::move(*panel_process));
  ASSERT_TRUE(eventually([&] { return panel.has_owner("org.kde.StatusNotifierWatcher"); }, 20s))
      << "the panel's status tray did not come up:\n" << read_text(log_dir_ / "panel.log");

  auto& program = launch({});
  const std::string name = item_of(program);
  auto listed = [&] {
    const auto items = panel.watcher_items();
    // The watcher lists an item as its bus name followed by the object path, so the name alone
    // would not match.
    return std::find(items.begin(), items.end(), name + "/StatusNotifierItem") != items.end();
  };
  EXPECT_TRUE(eventually(listed, 20s)) << "the panel does not list the item";

  // The panel shows the icon, so a close hides the window into it.
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value());
  close_window(*window);
  watch_for(1s);
  const auto wm_state = x_->cardinals(*window, "WM_STATE");
  constexpr unsigned long iconic_state = 3;
  // A minimised window is not viewable either, so close_window cannot tell the two apart; WM_STATE
  // can. A missing or empty property passes, as a hidden window need not carry one.
  EXPECT_FALSE(wm_state && !wm_state->empty() && wm_state->front() == iconic_state)
      << "with the panel's tray, the close minimised the window instead of hiding it";
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace desktop
