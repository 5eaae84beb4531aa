// The window is never blank nor stuck on an engine error: the service made
// unreachable in the world in each way a user meets it (no network at
// start-up, connections reset, an untrusted certificate, a 5xx answer), the
// engine's processes killed, and a desktop without a tray.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/tray_host.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// Our offline page: the loading page's colour with one white button.
constexpr std::uint32_t offline_background = 0xf5f5f7;
constexpr std::uint32_t button_white = 0xffffff;

// The names the kernel keeps for the engine's processes (15 characters).
constexpr const char* web_process = "WebKitWebProces";
constexpr const char* network_process = "WebKitNetworkPr";

// The stream is a temporary, so it is flushed and closed when the statement ends: whoever reads
// the file next gets the new text whole.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// The two fields of /proc/<pid>/stat needed to pick a process by name and climb to its ancestors.
struct ProcStat {
  std::string comm;
  pid_t parent = 0;
};

// Gives nothing when the text has no parenthesised name, as when the process is gone and the read
// came back empty.
std::optional<ProcStat> proc_stat(pid_t pid) {
  const std::string line = read_text("/proc/" + std::to_string(pid) + "/stat");
  // A process name may itself hold spaces and parentheses, so it runs from the first "(" to the
  // last ")". For "42 (a) b) S 7 ..." the name is "a) b", the state S and the parent 7; splitting
  // at spaces would go wrong there.
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat stat;
  stat.comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  rest >> state >> stat.parent;
  return stat;
}

// The engine's processes of that name below the program.
std::vector<pid_t> engine_processes(pid_t program, const std::string& comm) {
  std::vector<pid_t> found;
  // With an error code, a /proc that can't be opened gives an empty listing instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Skips entries that are not processes, such as "self", which would also make stoi throw.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    auto stat = proc_stat(pid);
    // A process can end between the listing and this read; it is then passed over.
    if (!stat || stat->comm != comm) continue;
    // Climbs from the parent, since an engine process need not be the program's direct child. With
    // program 100, helper 120 and engine process 130, the first step sees 120 and the second finds
    // 100. The climb ends at pid 1 or 0, or after six ancestors, so processes of the same name
    // under another program are left out.
    for (pid_t up = stat->parent, depth = 0; up > 1 && depth < 6; ++depth) {
      if (up == program) {
        found.push_back(pid);
        break;
      }
      auto parent = proc_stat(up);
      if (!parent) break;
      up = parent->parent;
    }
  }
  return found;
}

class OfflineTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A failed assertion or a skip in the base SetUp only returns from that function, so it is
    // checked here. control_ and hosts_ then stay empty, which tells mend() to leave both files
    // alone.
    if (HasFatalFailure() || IsSkipped()) return;
    const char* control = std::getenv("SERVICE_CONTROL");
    ASSERT_NE(control, nullptr) << "no SERVICE_CONTROL: run inside tests/service/service-world.sh";
    control_ = control;
    // Taken before anything is altered: go_offline() filters this copy and mend() writes it back.
    hosts_ = read_text("/etc/hosts");
    ASSERT_NE(hosts_.find(service_host), std::string::npos) << "the world's hosts file names no service";
  }

  void TearDown() override {
    // Runs after a failed assertion too, so a test that stops halfway still leaves the names,
    // route and server mended.
    mend();
    ServiceTest::TearDown();
  }

  // A word to the stand-in server (tests/service/service.py); "" mends it.
  void control(const std::string& word) { write_file(control_, word.empty() ? "" : word + "\n"); }

  bool ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    const auto status = tool(args);
    return status && status->exited && status->code == 0;
  }

  // As a machine without Wi-Fi: no default route for the desktop's network
  // monitor, and the service's names resolve no more.
  void go_offline() {
    // The route goes first: if that fails, the assertion returns with the hosts file still
    // untouched.
    ASSERT_TRUE(ip({"route", "del", "default"}));
    std::string kept;
    std::istringstream lines(hosts_);
    for (std::string line; std::getline(lines, line);)
      if (line.find(service_host) == std::string::npos) kept += line + "\n";
    write_file("/etc/hosts", kept);
  }

  // All well again: names, route and server.
  void mend() {
    // An empty copy means SetUp never read the file, and writing it would wipe the world's names.
    // The names come back before the route, so a reload set off by the network's return can
    // resolve them. "route replace" also adds a missing route, so mending twice, or with nothing
    // broken, does no harm.
    if (!hosts_.empty()) write_file("/etc/hosts", hosts_);
    (void)ip({"route", "replace", "default", "dev", "lo"});
    if (!control_.empty()) control("");
  }

  // Judges the page by its colours alone, below the program's own bar.
  bool shows_offline_page(XWindowId window) {
    const auto area = x_->geometry(window);
    if (!area) return false;
    Rect page = *area;
    page.y += bar_height;
    page.height -= bar_height;
    const auto image = x_->capture(page);
    if (!image || image->pixels.empty()) return false;
    const std::size_t total = image->pixels.size();
    const std::size_t background = image->count(offline_background);
    const std::size_t white = image->count(button_white);
    // At least 90% background, and white from 500 pixels to just under 5%. On a 1000x700 page that
    // is 630000 or more of background and 500 to 34999 white. The lower bound on white rejects a
    // bare page of the same colour, the upper one a mostly white page.
    return background * 10 >= total * 9 && white >= 500 && white * 20 < total;
  }

  // Returns the index in requests() of a start page request, searched from the given index, or
  // npos when the time runs out. Take that index before the disturbance, so that an earlier load
  // does not count as the new one.
  std::size_t wait_for_start_page(std::size_t from, std::chrono::milliseconds timeout) {
    std::size_t photos = std::string::npos;
    eventually([&] { return (photos = find_request(from, service_host, "GET", home_path)) != std::string::npos; },
               timeout);
    return photos;
  }

  // In the task list: iconified (WM_STATE IconicState) and still among the
  // window manager's clients, where a click brings it back.
  bool iconic(XWindowId window) {
    constexpr unsigned long iconic_state = 3;
    const auto wm_state = x_->cardinals(window, "WM_STATE");
    return wm_state && !wm_state->empty() && wm_state->front() == iconic_state;
  }
  bool managed(XWindowId window) {
    const auto clients = x_->known_clients();
    return std::find(clients.begin(), clients.end(), window) != clients.end();
  }

  void kill_all(pid_t program, const char* comm) {
    const auto pids = engine_processes(program, comm);
    // Without this a test could pass with nothing killed. The assertion returns only from this
    // function, so a caller that must stop checks HasFatalFailure().
    ASSERT_FALSE(pids.empty()) << "no " << comm << " below the program";
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
  }

  fs::path control_;
  std::string hosts_;
};

TEST_F(OfflineTest, StartedWithoutNetworkItShowsOurPageThenTheServiceSignedInWhenTheNetworkComes) {
  {
    auto& first = launch({});
    ASSERT_TRUE(sign_in_and_return_home(first).has_value());
    // The second run can only be signed in from what is on disk, so the first is not ended before
    // its cookies are there.
    ASSERT_TRUE(eventually([&] { return fs::is_regular_file(data_dir_ / "cookies.json"); }, 30s));
    first.signal(SIGTERM);
    // The first run has to be gone: a launch beside a running program hands over to it and exits.
    ASSERT_TRUE(first.wait_exit(20s).has_value());
  }
  go_offline();
  // Counted after the first run, whose own start page requests would otherwise be found below.
  const std::size_t offline_from = requests().size();
  auto& program = launch({});
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value()) << "no window shown";
  EXPECT_TRUE(eventually([&] { return shows_offline_page(*window); }, 20s)) << "our offline page is not shown";
  EXPECT_TRUE(said(program, "[offline] No internet connection"));
  // It keeps trying meanwhile, and stays on our page: never the engine's error.
  watch_for(14s);
  EXPECT_TRUE(eventually([&] { return shows_offline_page(*window); }, 5s))
      << "the offline page went away while offline";
  EXPECT_EQ(find_request(offline_from, service_host, "GET", home_path), std::string::npos);

  // The network joins. The pause before the next retry is long by now: the
  // desktop's report of the network brings the page at once.
  mend();
  // The short limit is the point: waiting for the next scheduled retry should not be enough to
  // pass.
  const std::size_t photos = wait_for_start_page(offline_from, 6s);
  ASSERT_NE(photos, std::string::npos) << "the start page was not asked for when the network came";
  EXPECT_TRUE(carries_auth(requests()[photos])) << requests()[photos].cookie;
  EXPECT_TRUE(eventually([&] { return shows_service_page(*window); }, 20s));
}

struct ServiceFault {
  std::string name;
  std::string control;  // the word to the stand-in server
  std::string reason;   // the line the page says
};

void PrintTo(const ServiceFault& fault, std::ostream* out) { *out << fault.name; }

// OfflineTest already brings in the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class ServiceFaultTest : public OfflineTest, public ::testing::WithParamInterface<ServiceFault> {};

TEST_P(ServiceFaultTest, OurPageSaysWhyAndTheServiceComesBackByItself) {
  const auto& fault = GetParam();
  // Set before the launch, so the very first load meets the fault.
  control(fault.control);
  auto& program = launch({});
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value()) << "no window shown";
  EXPECT_TRUE(eventually([&] { return shows_offline_page(*window); }, 20s)) << "our offline page is not shown";
  EXPECT_TRUE(said(program, "[offline] " + fault.reason));

  // Only the server changes here, not the route, so the program has to come back by its own
  // retries.
  control("");
  EXPECT_TRUE(eventually([&] { return shows_service_page(*window); }, 20s)) << "the service did not come back";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceFaultTest,
    ::testing::Values(ServiceFault{"connection_reset", "refuse", "The service could not be reached"},
                      ServiceFault{"untrusted_certificate", "untrusted", "The service's certificate is not trusted"},
                      ServiceFault{"server_error", "start-page-503", "The service could not be reached"}),
    [](const auto& info) { return info.param.name; });

TEST_F(OfflineTest, TheSignInSurvivesEachEngineProcessKilled) {
  auto& program = launch({});
  ASSERT_TRUE(sign_in_and_return_home(program).has_value());
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(data_dir_ / "cookies.json"); }, 30s));
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value());
  for (const char* process : {web_process, network_process}) {
    SCOPED_TRACE(process);
    // Counted before the kill, so only a load that follows it satisfies the wait.
    const std::size_t before = requests().size();
    kill_all(program.pid(), process);
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t photos = wait_for_start_page(before, 20s);
    ASSERT_NE(photos, std::string::npos) << "the page was not loaded again";
    EXPECT_TRUE(carries_auth(requests()[photos])) << requests()[photos].cookie;
    EXPECT_TRUE(eventually([&] { return shows_service_page(*window); }, 20s));
  }
  EXPECT_TRUE(program.running());
}

// The network process dies while the web process is starting again after
// its own end (as when the system ends both for memory): the new web process
// would wait for the dead network process for good, and every load, the
// user's Refresh among them, would go nowhere. The page still comes back.
TEST_F(OfflineTest, ThePageComesBackWhenTheNetworkProcessDiesAsTheWebProcessStartsAgain) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_FALSE(HasFailure());
  const auto first = engine_processes(program.pid(), web_process);
  ASSERT_FALSE(first.empty());
  kill_all(program.pid(), web_process);
  ASSERT_TRUE(eventually(
      [&] {
        const auto now = engine_processes(program.pid(), web_process);
        return !now.empty() && now != first;
      },
      20s))
      << "no new web process";
  const std::size_t before = requests().size();
  kill_all(program.pid(), network_process);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(wait_for_start_page(before, 20s), std::string::npos) << "the page was not loaded again";
  EXPECT_TRUE(eventually([&] { return shows_service_page(window); }, 20s)) << "the page did not come back";
  EXPECT_TRUE(program.running());
}

TEST_F(OfflineTest, AWebProcessThatKeepsDyingEndsOnOurPageInsteadOfLooping) {
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_FALSE(HasFailure());
  // The first two deaths must each bring a reload; the third must bring our page instead.
  for (int death = 1; death <= 3; ++death) {
    SCOPED_TRACE("death " + std::to_string(death));
    // The replacement process has to exist before it can be killed in the next round.
    ASSERT_TRUE(eventually([&] { return !engine_processes(program.pid(), web_process).empty(); }, 20s));
    const std::size_t before = requests().size();
    kill_all(program.pid(), web_process);
    if (death < 3) {
      ASSERT_NE(wait_for_start_page(before, 20s), std::string::npos) << "not loaded again";
    }
  }
  EXPECT_TRUE(eventually([&] { return shows_offline_page(window); }, 20s)) << "our page did not come";
  EXPECT_TRUE(said(program, "[offline] The page stopped working"));
  // Counted once our page is up, so any start page request in the next five seconds is a further
  // reload.
  const std::size_t after = requests().size();
  watch_for(5s);
  EXPECT_EQ(find_request(after, service_host, "GET", home_path), std::string::npos) << "it went on reloading";
  EXPECT_TRUE(program.running());
}

// Without a tray the title bar's close, pressed with the pointer as users
// press it, puts the window in the task list as the window manager's close
// does: iconified and still managed, never withdrawn where nothing can
// bring it back. On a page that has been up a while, after the engine's
// network process died and came back.
TEST_F(OfflineTest, WithoutATrayTheTitleBarsCloseKeepsTheWindowInTheTaskList) {
  ASSERT_FALSE(tray_host_running());
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_FALSE(HasFailure());
  const std::size_t before = requests().size();
  kill_all(program.pid(), network_process);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(wait_for_start_page(before, 20s), std::string::npos) << "the page was not loaded again";
  ASSERT_TRUE(eventually([&] { return shows_service_page(window); }, 20s));
  watch_for(6s);  // past a cookie poll

  const auto area = x_->geometry(window);
  ASSERT_TRUE(area.has_value());
  constexpr int button_width = 46;
  const auto pressed = tool({"xdotool", "mousemove", std::to_string(area->x + area->width - button_width / 2),
                             std::to_string(area->y + bar_height / 2), "sleep", "0.3", "click", "1"});
  ASSERT_TRUE(pressed && pressed->exited && pressed->code == 0);
  watch_for(1s);
  ASSERT_TRUE(program.running()) << "the program ended on close";
  EXPECT_TRUE(eventually([&] { return iconic(window) && !x_->viewable(window); }, 10s))
      << "closed without a tray, the window is not in the task list";
  watch_for(2s);
  EXPECT_TRUE(iconic(window)) << "the window left the task list";
  EXPECT_TRUE(managed(window)) << "the window manager no longer knows the window";
  const auto activated = tool({"wmctrl", "-i", "-a", hex(window)});  // a click on it in the task list
  ASSERT_TRUE(activated && activated->exited && activated->code == 0);
  EXPECT_TRUE(eventually([&] { return x_->viewable(window); }, 10s)) << "the task list cannot bring it back";
}

// The other ways a user meets the bar's close without a tray: both engine
// processes gone and the page back, the window maximised, the button held
// down and the pointer moved a little before the release; the close
// pressed while the page is still loading again after the network process
// died; the close reached from the keyboard (F6 into the bar, Tab to it,
// Return), which the bar's own script takes; a desktop whose watcher runs
// with no host to show the icons. Each leaves the window iconified and
// managed, and the program running.
struct TraylessClose {
  std::string name;
  std::vector<const char*> killed;  // the engine's processes that die first
  bool during_reload = false;       // pressed before the page is back
  bool maximised = false;
  enum class Press { held_pointer, keyboard } press = Press::held_pointer;
  bool watcher_without_host = false;
};

void PrintTo(const TraylessClose& close, std::ostream* out) { *out << close.name; }

class TraylessCloseTest : public OfflineTest, public ::testing::WithParamInterface<TraylessClose> {};

TEST_P(TraylessCloseTest, TheWindowStaysInTheTaskList) {
  const auto& c = GetParam();
  ASSERT_FALSE(tray_host_running());
  const auto watcher = c.watcher_without_host ? start_tray_host(log_dir_, TrayHosting::watcher_only)
                                              : std::optional<Process>{};
  ASSERT_EQ(watcher.has_value(), c.watcher_without_host);
  auto& program = launch({});
  const auto window = start_on_service_page(program);
  ASSERT_FALSE(HasFailure());
  if (c.maximised) {
    ASSERT_TRUE(tool({"wmctrl", "-i", "-r", hex(window), "-b", "add,maximized_vert,maximized_horz"}).has_value());
    ASSERT_TRUE(eventually(
        [&] {
          const auto states = x_->atom_names(window, "_NET_WM_STATE");
          return std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_HORZ") != states.end();
        },
        10s));
  }
  const std::size_t before = requests().size();
  for (const char* comm : c.killed) kill_all(program.pid(), comm);
  ASSERT_FALSE(HasFatalFailure());
  if (!c.killed.empty() && !c.during_reload) {
    ASSERT_NE(wait_for_start_page(before, 20s), std::string::npos) << "the page was not loaded again";
    ASSERT_TRUE(eventually([&] { return shows_service_page(window); }, 20s));
  }

  const auto area = x_->geometry(window);
  ASSERT_TRUE(area.has_value());
  constexpr int button_width = 46;
  std::vector<std::string> argv{"xdotool"};
  if (c.press == TraylessClose::Press::keyboard) {
    // The focus into the page first, as a user's click there puts it.
    argv.insert(argv.end(), {"mousemove", std::to_string(area->x + area->width / 2),
                             std::to_string(area->y + area->height / 2), "click", "1", "sleep", "0.3", "key",
                             "--delay", "120", "F6", "Tab", "Tab", "Tab", "Return"});
  } else {
    argv.insert(argv.end(), {"mousemove", std::to_string(area->x + area->width - button_width / 2),
                             std::to_string(area->y + bar_height / 2), "sleep", "0.3", "mousedown", "1", "sleep",
                             "0.15", "mousemove_relative", "--", "2", "1", "sleep", "0.1", "mouseup", "1"});
  }
  const auto pressed = tool(argv);
  ASSERT_TRUE(pressed && pressed->exited && pressed->code == 0);
  EXPECT_TRUE(eventually([&] { return iconic(window) && !x_->viewable(window); }, 10s))
      << "closed without a tray, the window is not in the task list";
  watch_for(2s);
  EXPECT_TRUE(iconic(window)) << "the window left the task list";
  EXPECT_TRUE(managed(window)) << "the window manager no longer knows the window";
  EXPECT_TRUE(program.running()) << "the program ended on close";
}

INSTANTIATE_TEST_SUITE_P(
    Presses, TraylessCloseTest,
    ::testing::Values(
        TraylessClose{"held_on_a_maximised_window_after_both_processes_died", {web_process, network_process}, false,
                      true, TraylessClose::Press::held_pointer},
        TraylessClose{"held_while_the_page_loads_again", {network_process}, true, false,
                      TraylessClose::Press::held_pointer},
        TraylessClose{"from_the_keyboard_after_the_network_process_died", {network_process}, false, false,
                      TraylessClose::Press::keyboard},
        TraylessClose{"held_with_a_watcher_that_no_host_came_to", {}, false, false,
                      TraylessClose::Press::held_pointer, true}),
    [](const auto& info) { return info.param.name; });

// A desktop without a tray (stock GNOME): the window stays one click away.
class TraylessDesktopTest : public DesktopTest {
 protected:
  bool iconic(XWindowId window) {
    constexpr unsigned long iconic_state = 3;
    const auto wm_state = x_->cardinals(window, "WM_STATE");
    return wm_state && !wm_state->empty() && wm_state->front() == iconic_state;
  }
  // With -i wmctrl takes the window by its number instead of its title; "-c" asks it to close as a
  // close button does, "-a" activates it.
  bool wm(const std::string& action, XWindowId window) {
    const auto status = tool({"wmctrl", "-i", action, hex(window)});
    return status && status->exited && status->code == 0;
  }
};

TEST_F(TraylessDesktopTest, CloseMinimisesUntilATrayHostAppearsThenHides) {
  ASSERT_FALSE(tray_host_running());
  auto& program = launch({});
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value());
  watch_for(1s);

  ASSERT_TRUE(wm("-c", *window));
  EXPECT_TRUE(eventually([&] { return iconic(*window) && !x_->viewable(*window); }, 10s))
      << "closed without a tray, the window is not in the task list";
  EXPECT_TRUE(program.running());
  ASSERT_TRUE(wm("-a", *window));  // a click on it in the task list
  ASSERT_TRUE(eventually([&] { return x_->viewable(*window); }, 10s));

  // A watcher alone shows no icon: still no tray.
  auto watcher = start_tray_host(log_dir_, TrayHosting::watcher_only);
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE(wm("-c", *window));
  EXPECT_TRUE(eventually([&] { return iconic(*window) && !x_->viewable(*window); }, 10s))
      << "with a watcher but no host, the window is not in the task list";
  ASSERT_TRUE(wm("-a", *window));
  ASSERT_TRUE(eventually([&] { return x_->viewable(*window); }, 10s));
  watcher.reset();
  ASSERT_TRUE(eventually([&] { return !tray_host_running(); }, 10s));

  auto tray_host = start_tray_host(log_dir_);
  ASSERT_TRUE(tray_host.has_value());
  ASSERT_TRUE(wm("-c", *window));
  EXPECT_TRUE(eventually([&] { return !x_->viewable(*window); }, 10s));
  EXPECT_FALSE(iconic(*window)) << "with a tray, close hides into it";
  expect_second_launch_shows(program);
}

TEST_F(TraylessDesktopTest, StartMinimisedStartsInTheTaskList) {
  ASSERT_FALSE(tray_host_running());
  auto& program = launch({"--start-minimised"});
  std::optional<XWindowId> window;
  EXPECT_TRUE(eventually(
      [&] {
        // Looks for a window in the minimised state itself, since one that is merely not viewable
        // could be hidden or not yet mapped.
        for (const auto candidate : main_windows(program))
          if (iconic(candidate)) window = candidate;
        return window.has_value();
      },
      20s))
      << "the window did not start minimised";
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(x_->viewable(*window));
  ASSERT_TRUE(wm("-a", *window));
  EXPECT_TRUE(eventually([&] { return x_->viewable(*window); }, 10s));
}

}  // namespace
}  // namespace desktop
