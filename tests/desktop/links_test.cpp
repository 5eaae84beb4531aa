// Links and new windows of the service's page, clicked as a user would in the
// real program: what reaches the system's default handler (the world's
// recorder), what stays in the main window, and what does nothing; and the
// downloads of the page with their notifications, as the test notification
// server records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* windows_path = "/windows";
constexpr const char* unrelated_host = "elsewhere.example";

// The service's page of new windows lays its links out in rows of 40 px from
// 60 px below the title bar, 240 px wide from 20 px in (tests/service/service.py).
enum class Row {
  service, sign_in, elsewhere, blank, custom, region, download, article, broken_download,
  local_file, own_page, plain_http, flood, unclicked_flood, busy, odd_download
};
// Buttons sit beside the links, 240 px wide from 300 px in.
constexpr int button_left = 300;
// The photos page's link to it fills the window's bottom right corner.
constexpr int to_windows_width = 240;
constexpr int to_windows_height = 60;

class LinksTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    const char* recorder = std::getenv("RECORDER_LOG");
    ASSERT_NE(recorder, nullptr) << "no RECORDER_LOG: run inside tests/service/service-world.sh";
    recorder_log_ = recorder;
    // The recorder's log may hold lines of what ran before this test.
    recorded_before_ = recorded().size();
  }

  // What reached the system's default handler since the test began, a line each.
  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    std::istringstream text(read_text(recorder_log_));
    std::size_t number = 0;
    for (std::string line; std::getline(text, line);)
      if (number++ >= recorded_before_) lines.push_back(line);
    return lines;
  }

  bool click_at(int x, int y, const std::vector<std::string>& keys = {}) {
    std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2"};
    for (const auto& key : keys) argv.insert(argv.end(), {"keydown", key});
    argv.insert(argv.end(), {"click", "1"});
    for (const auto& key : keys) argv.insert(argv.end(), {"keyup", key});
    const auto status = tool(argv);
    return status && status->exited && status->code == 0;
  }

  // Clicks the row's link on the page of new windows, with `keys` held.
  void click_link(XWindowId window, Row row, const std::vector<std::string>& keys = {}) {
    const auto area = x_->geometry(window);
    ASSERT_TRUE(area.has_value());
    ASSERT_TRUE(click_at(area->x + 100, area->y + bar_height + 60 + 40 * static_cast<int>(row) + 16, keys));
  }

  // Clicks the row's button (window.open from its click handler).
  void click_button(XWindowId window, Row row) {
    const auto area = x_->geometry(window);
    ASSERT_TRUE(area.has_value());
    ASSERT_TRUE(click_at(area->x + button_left + 120, area->y + bar_height + 60 + 40 * static_cast<int>(row) + 16));
  }

  // The page of new windows is still what the window shows: it says so
  // twice a second.
  bool windows_page_still_shown() {
    const std::size_t from = requests().size();
    return eventually([&] { return find_request(from, service_host, "POST", "/windows/shown") != std::string::npos; },
                      3s);
  }

  // From the start page to the page of new windows, through its link.
  void open_windows_page(XWindowId window) {
    const auto area = x_->geometry(window);
    ASSERT_TRUE(area.has_value());
    const std::size_t from = requests().size();
    for (int attempt = 0; attempt < 5; ++attempt) {
      ASSERT_TRUE(click_at(area->x + area->width - to_windows_width / 2,
                           area->y + area->height - to_windows_height / 2));
      if (eventually([&] { return find_request(from, service_host, "GET", windows_path) != std::string::npos; },
                     5s))
        break;
    }
    ASSERT_NE(find_request(from, service_host, "GET", windows_path), std::string::npos)
        << "the page of new windows was never loaded";
    // Laid out and its scripts run: it says so once loaded.
    ASSERT_TRUE(eventually([&] { return find_request(from, service_host, "POST", "/windows/shown") != std::string::npos; },
                           10s))
        << "the page of new windows never said it is shown";
  }

  std::size_t requests_to(const std::string& host, std::size_t from = 0) const {
    std::size_t count = 0;
    const auto all = requests();
    for (std::size_t i = from; i < all.size(); ++i) count += all[i].host == host;
    return count;
  }

  // Requests from `from` on, less the page of new windows saying it is shown.
  std::size_t page_requests_since(std::size_t from) const {
    std::size_t count = 0;
    const auto all = requests();
    for (std::size_t i = from; i < all.size(); ++i) count += all[i].path != "/windows/shown";
    return count;
  }

  // The windows of the program the window manager knows.
  std::size_t clients_of(const Process& program) {
    std::size_t count = 0;
    for (const auto client : x_->known_clients()) count += x_->pid_of(client) == program.pid();
    return count;
  }

  fs::path recorder_log_;
  std::size_t recorded_before_ = 0;
};

// A target="_blank" link to the unrelated site and a link to it clicked with
// Ctrl held reach the default handler once each, and the page stays; an
// empty page and a non-web scheme reach nothing; the service's and the
// sign-in's new windows load in the main window; there is never a second window.
TEST_F(LinksTest, NewWindowsAndLinksGoWhereTheyBelong) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_NE(window, 0u);
  const std::size_t clients_at_start = clients_of(program);
  ASSERT_NO_FATAL_FAILURE(open_windows_page(window));
  const std::size_t on_windows = requests().size();

  click_link(window, Row::elsewhere);
  EXPECT_TRUE(eventually([&] { return recorded().size() >= 1; }, 10s)) << "the _blank link reached nothing";
  click_link(window, Row::article, {"ctrl"});
  EXPECT_TRUE(eventually([&] { return recorded().size() >= 2; }, 10s)) << "the Ctrl click reached nothing";
  click_link(window, Row::blank);
  click_link(window, Row::custom);
  click_link(window, Row::article, {"shift"});
  EXPECT_TRUE(eventually([&] { return recorded().size() >= 3; }, 10s)) << "the Shift click reached nothing";
  watch_for(2s);  // anything that would follow
  EXPECT_EQ(recorded(), (std::vector<std::string>{"https://elsewhere.example/",
                                                  "https://elsewhere.example/article",
                                                  "https://elsewhere.example/article"}));
  EXPECT_EQ(requests_to(unrelated_host), 0u) << "the program itself loaded the unrelated site";
  EXPECT_EQ(page_requests_since(on_windows), 0u) << "the page did not stay";

  // The service's own new window: the main window goes there.
  click_link(window, Row::service);
  EXPECT_TRUE(eventually([&] { return find_request(on_windows, service_host, "GET", home_path) != std::string::npos; },
                         15s))
      << "the service's new window did not load in the main window";
  ASSERT_NO_FATAL_FAILURE(open_windows_page(window));
  const std::size_t back_on_windows = requests().size();
  click_link(window, Row::sign_in);
  EXPECT_TRUE(eventually([&] { return find_request(back_on_windows, sign_in_host, "GET", "/signin") != std::string::npos; },
                         15s))
      << "the sign-in's new window did not load in the main window";
  watch_for(1s);
  EXPECT_EQ(recorded().size(), 3u) << "the service's and the sign-in's pages went to the system";
  EXPECT_EQ(main_windows(program).size(), 1u) << "a second window appeared";
  EXPECT_EQ(clients_of(program), clients_at_start) << "the program made another window";
}

// Addresses that name the service's host but are not its https pages, asked
// for in new windows by links and scripts: the main window stays on its page
// (a local file or the program's own page never shows there), and only the
// plain-http page, being a web address, goes to the system.
TEST_F(LinksTest, OnlyTheServicesHttpsPagesReachTheMainWindow) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(open_windows_page(window));
  const std::size_t before = recorded().size();
  for (const Row row : {Row::local_file, Row::own_page}) {
    click_link(window, row);
    click_button(window, row);
  }
  watch_for(1s);
  EXPECT_TRUE(windows_page_still_shown()) << "the main window left the page for a local one";
  EXPECT_EQ(recorded().size(), before);

  click_link(window, Row::plain_http);
  click_button(window, Row::plain_http);
  EXPECT_TRUE(eventually([&] { return recorded().size() >= before + 2; }, 10s));
  watch_for(1s);
  const auto all = recorded();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::string>{"http://www.icloud.com/photos", "http://www.icloud.com/photos"}));
  EXPECT_TRUE(windows_page_still_shown());
  EXPECT_TRUE(program.running());
}

// A script opening new windows in a loop by itself reaches the desktop not
// at all; from the user's click, at most a few times a second.
TEST_F(LinksTest, WindowsOpenedInALoopReachTheDesktopOnlyFromAClickAndAFewAtATime) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(open_windows_page(window));
  const std::size_t before = recorded().size();

  const std::size_t before_reload = requests().size();
  click_link(window, Row::unclicked_flood);  // the page reloads and floods by itself
  ASSERT_TRUE(eventually([&] { return find_request(before_reload, service_host, "GET", "/windows?click=open-flood") != std::string::npos; },
                         10s));
  watch_for(2s);
  EXPECT_EQ(recorded().size(), before) << "a script's window.open reached the desktop without a click";

  click_button(window, Row::flood);
  EXPECT_TRUE(eventually([&] { return recorded().size() > before; }, 10s)) << "the click reached nothing";
  watch_for(2s);
  const auto all = recorded();
  const std::vector<std::string> opened(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_GE(opened.size(), 1u);
  // Three a second (the exact rate is the unit tests'); a busy machine may
  // spread the twenty requests over a second or two.
  EXPECT_LE(opened.size(), 6u) << "one click flooded the desktop";
  for (const auto& url : opened) EXPECT_EQ(url, "mailto:flood@elsewhere.example");
  EXPECT_TRUE(program.running());
}

bool has_net_state(XSession& x, XWindowId window, const std::string& state) {
  const auto states = x.atom_names(window, "_NET_WM_STATE");
  return std::find(states.begin(), states.end(), state) != states.end();
}

// The title bar on a page whose scripts keep the engine busy for 300 ms
// after every press: one press maximises once and stays; nothing of it
// reaches the service.
TEST_F(LinksTest, ATitleBarPressOnABusyPageActsOnceAndNeverReachesTheService) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(open_windows_page(window));
  const std::size_t from = requests().size();
  click_link(window, Row::busy);
  ASSERT_TRUE(eventually([&] { return find_request(from, service_host, "POST", "/busy/shown") != std::string::npos; }, 10s))
      << "the busy page never said it is shown";

  const auto area = x_->geometry(window);
  ASSERT_TRUE(area.has_value());
  constexpr int button_width = 46;
  const int x = area->x + area->width - button_width - button_width / 2;  // maximise, left of close
  const int y = area->y + bar_height / 2;
  ASSERT_TRUE(click_at(x, y));
  const auto maximised = [&] {
    return has_net_state(*x_, window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           has_net_state(*x_, window, "_NET_WM_STATE_MAXIMIZED_HORZ");
  };
  EXPECT_TRUE(eventually(maximised, 10s)) << "the press on the busy page was lost";
  EXPECT_FALSE(eventually([&] { return !maximised(); }, 2s)) << "one press acted twice";
  for (const auto& request : requests())
    EXPECT_EQ(request.path.find("/__icloud_win_chrome__"), std::string::npos) << request.path;
  EXPECT_TRUE(program.running());
}

// Pixels of the title bar's left end that are not the bar's colour: the
// host the bar names there, or nothing.
std::size_t text_in_bar(XSession& x, XWindowId window) {
  const auto area = x.geometry(window);
  if (!area) return 0;
  Rect left = *area;
  left.y += 4;
  left.height = bar_height - 8;
  left.width = 240;
  const auto bar = x.capture(left);
  if (!bar) return 0;
  return bar->pixels.size() - bar->count(bar_light) - bar->count(bar_dark);
}

// A same-window link to another site shows it under the bar, which names
// the site and still works: Refresh takes the user home.
TEST_F(LinksTest, OnAnotherSiteTheTitleBarNamesItAndRefreshGoesHome) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(open_windows_page(window));
  EXPECT_EQ(text_in_bar(*x_, window), 0u) << "the service's own page names no host";
  std::size_t from = requests().size();
  click_link(window, Row::article);
  ASSERT_TRUE(eventually([&] { return find_request(from, unrelated_host, "GET", "/article") != std::string::npos; },
                         10s));
  EXPECT_TRUE(eventually([&] { return text_in_bar(*x_, window) > 0; }, 10s)) << "the bar names no host";

  const auto area = x_->geometry(window);
  ASSERT_TRUE(area.has_value());
  constexpr int button_width = 46;
  from = requests().size();
  ASSERT_TRUE(click_at(area->x + area->width - 3 * button_width - button_width / 2, area->y + bar_height / 2));
  EXPECT_TRUE(eventually([&] { return find_request(from, service_host, "GET", home_path) != std::string::npos; },
                         10s))
      << "Refresh on another site did not go home";
  EXPECT_TRUE(eventually([&] { return text_in_bar(*x_, window) == 0; }, 10s)) << "home still names a host";
  EXPECT_TRUE(program.running());
}

// The test notification server (and file manager) on the world's session bus.
class NotifiedTest : public LinksTest {
 protected:
  void SetUp() override {
    LinksTest::SetUp();
    if (HasFatalFailure()) return;
    notify_log_ = log_dir_ / "notifications.jsonl";
    const auto output = log_dir_ / "notification-server.log";
    std::vector<std::string> argv{"env", "NOTIFY_LOG=" + notify_log_.string(), NOTIFICATION_SERVER_PATH,
                                  "--file-manager"};
    if (body_markup_) argv.emplace_back("--body-markup");
    auto server = Process::start(argv, output);
    ASSERT_TRUE(server.has_value()) << "cannot start the notification server";
    programs_.push_back(std::move(*server));
    ASSERT_TRUE(eventually([&] { return read_text(output).find("ready") != std::string::npos; }, 10s))
        << "the notification server did not get ready: " << read_text(output);
  }

  std::vector<json> calls(const std::string& method) const {
    std::vector<json> found;
    std::istringstream text(read_text(notify_log_));
    for (std::string line; std::getline(text, line);) {
      auto call = json::parse(line, nullptr, false);
      if (call.is_object() && call.value("method", "") == method) found.push_back(call);
    }
    return found;
  }

  // The downloads' outcomes, without the progress a slow one shows first.
  std::vector<json> announcements() const {
    std::vector<json> found;
    for (auto& call : calls("Notify"))
      if (call.value("summary", "").rfind("Downloading ", 0) != 0) found.push_back(std::move(call));
    return found;
  }

  bool notified(std::size_t count) {
    return eventually([&] { return announcements().size() >= count; }, 20s);
  }

  fs::path notify_log_;
  bool body_markup_ = false;  // the server says it reads markup in the body
};

class MarkupNotifiedTest : public NotifiedTest {
 protected:
  MarkupNotifiedTest() { body_markup_ = true; }
};

std::string markup_escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '\'': escaped += "&apos;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A download the server names with escape codes, a line break, a
// right-to-left override, a leading dot, markup and 300 bytes: it lands
// under a plain, visible name of at most 200 bytes with its extension, and a
// server that reads markup gets the name escaped.
TEST_F(MarkupNotifiedTest, AnOddlyNamedDownloadLandsUnderAPlainNameAndIsAnnouncedAsText) {
  const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(open_windows_page(window));
  click_link(window, Row::odd_download);
  ASSERT_TRUE(notified(1)) << "no notification for the download";

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(downloads)) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 1u) << testing::PrintToString(names);
  const std::string& name = names[0];
  EXPECT_LE(name.size(), 200u) << name;
  EXPECT_TRUE(name.ends_with(".txt")) << name;
  EXPECT_NE(name.front(), '.') << name;
  for (const char c : name) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << name;
  EXPECT_EQ(name.find("\xE2\x80\xAE"), std::string::npos) << "a right-to-left override stayed";
  EXPECT_EQ(read_text(downloads / name), "A file with an odd name.\n");

  const auto notes = announcements();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["summary"], "Lumenbox download complete");
  EXPECT_EQ(notes[0]["body"], markup_escaped(name) + " saved to Downloads");
}

// Two downloads of one name land under free names and are each announced
// with "Show in Folder", which reveals the file; a download whose transfer
// breaks is announced once, as failed.
TEST_F(NotifiedTest, DownloadsLandUnderFreeNamesAndEachIsAnnouncedOnce) {
  const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(open_windows_page(window));

  click_link(window, Row::download);
  ASSERT_TRUE(notified(1)) << "no notification for the first download";
  click_link(window, Row::download);
  ASSERT_TRUE(notified(2)) << "no notification for the second download";
  EXPECT_EQ(read_text(downloads / "service-report.txt"), "A file from the service.\n");
  EXPECT_EQ(read_text(downloads / "service-report (1).txt"), "A file from the service.\n");

  auto notes = announcements();
  const std::vector<std::string> names{"service-report.txt", "service-report (1).txt"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(notes[i]["app_name"], "Lumenbox");
    EXPECT_EQ(notes[i]["summary"], "Lumenbox download complete");
    EXPECT_EQ(notes[i]["body"], names[i] + " saved to Downloads");
    EXPECT_EQ(notes[i]["actions"], json::array({"show-in-folder", "Show in Folder"}));
  }

  const auto id = std::to_string(notes[0]["id"].get<unsigned>());
  const auto picked = tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                            "--object-path", "/org/freedesktop/Notifications", "--method",
                            "org.lumenbox.test.Control.InvokeAction", id, "show-in-folder"});
  ASSERT_TRUE(picked && picked->exited && picked->code == 0) << "the action could not be picked";
  ASSERT_TRUE(eventually([&] { return !calls("ShowItems").empty(); }, 10s)) << "the file was not shown";
  EXPECT_EQ(calls("ShowItems")[0]["uris"], json::array({"file://" + (downloads / "service-report.txt").string()}));

  click_link(window, Row::broken_download);
  ASSERT_TRUE(notified(3)) << "no notification for the broken download";
  watch_for(3s);  // a second one would come now
  notes = announcements();
  ASSERT_EQ(notes.size(), 3u) << "one notification per download";
  EXPECT_EQ(notes[2]["summary"], "Lumenbox download failed");
  // The usual text, then why, as the engine says it.
  const std::string body = notes[2]["body"];
  EXPECT_EQ(body.rfind("Could not download broken-report.txt\n", 0), 0u) << body;
  EXPECT_GT(body.size(), std::string("Could not download broken-report.txt\n").size()) << body;
  EXPECT_EQ(notes[2]["actions"], json::array());
  EXPECT_EQ(recorded().size(), 0u) << "nothing went to the default handler";
}

// The same announcement shown by a real notification daemon from Debian
// (dunst): what it displayed, as its own history tells.
class DunstTest : public LinksTest {
 protected:
  void SetUp() override {
    LinksTest::SetUp();
    if (HasFatalFailure()) return;
    auto daemon = Process::start({"dunst"}, log_dir_ / "dunst.log");
    ASSERT_TRUE(daemon.has_value()) << "cannot start dunst";
    programs_.push_back(std::move(*daemon));
    ASSERT_TRUE(eventually([&] { return daemon_answers(); }, 10s)) << "dunst did not take the bus name";
  }

  bool daemon_answers() {
    auto answer = tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                        "--object-path", "/org/freedesktop/Notifications", "--method",
                        "org.freedesktop.Notifications.GetServerInformation"});
    return answer && answer->exited && answer->code == 0;
  }

  // Closes what is on screen, which moves it into the history, and reads it.
  json history() {
    (void)tool({"dunstctl", "close-all"});
    const auto output = log_dir_ / "dunst-history.json";
    auto read = run_tool({"sh", "-c", "dunstctl history > '" + output.string() + "'"}, log_dir_ / "tools.log");
    if (!read || !read->exited || read->code != 0) return json::array();
    auto parsed = json::parse(read_text(output), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("data") || parsed["data"].empty()) return json::array();
    return parsed["data"][0];
  }
};

TEST_F(DunstTest, ARealDaemonShowsTheDownloadsAnnouncement) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(open_windows_page(window));
  click_link(window, Row::download);

  json shown = json::array();
  ASSERT_TRUE(eventually([&] { return !(shown = history()).empty(); }, 20s)) << "dunst showed nothing";
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["appname"]["data"], "Lumenbox");
  EXPECT_EQ(shown[0]["summary"]["data"], "Lumenbox download complete");
  EXPECT_EQ(shown[0]["body"]["data"], "service-report.txt saved to Downloads");
}

}  // namespace
}  // namespace desktop
