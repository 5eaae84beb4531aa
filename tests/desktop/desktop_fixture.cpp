#include "tests/desktop/desktop_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

namespace desktop {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that cannot be opened reads as "", the same as an empty one, so callers that care must
// check for that.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The inode is kept beside the time so that a file replaced by another counts as changed even when
// both times agree. Seconds and nanoseconds join in one 64-bit number: 5 s and 7 ns give
// 5000000007.
std::optional<FileStamp> file_stamp(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

void DesktopTest::SetUp() {
  x_ = XSession::open();
  ASSERT_NE(x_, nullptr) << "no X display: desktop tests run inside tests/desktop/world.sh";
  const char* program = std::getenv("LUMENBOX_PROGRAM");
  // The environment may name another build to test; an empty value counts as unset and leaves the
  // path compiled in.
  program_ = program != nullptr && *program != '\0' ? program : LUMENBOX_PROGRAM_PATH;
  ASSERT_TRUE(fs::exists(program_)) << program_ << " is not built";
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr) << "no XDG_DATA_HOME: run inside tests/desktop/world.sh";
  data_dir_ = fs::path(data_home) / app_id;
  std::string logs = (fs::temp_directory_path() / "lumenbox-desktop-test.XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, hence the mutable string. log_dir_ is set
  // only after it succeeds, so an empty log_dir_ tells TearDown there is nothing to remove.
  ASSERT_NE(mkdtemp(logs.data()), nullptr);
  log_dir_ = logs;
}

// Runs even when SetUp failed part way. The programs are stopped before their logs are printed, so
// that the output includes what they wrote while ending, and the logs are printed before the
// directory goes.
void DesktopTest::TearDown() {
  for (auto& program : programs_) program.stop();
  if (HasFailure()) {
    for (const auto& program : programs_) {
      std::cerr << "---- output of " << program_ << " (pid " << program.pid() << ") ----\n"
                << read_text(program.log_path()) << "---- end ----\n";
    }
  }
  programs_.clear();
  std::error_code ignored;
  if (!log_dir_.empty()) fs::remove_all(log_dir_, ignored);
}

// The reference points into programs_, so it must not be used after TearDown clears that. A failed
// start throws, since there is no process to return.
Process& DesktopTest::launch(const std::vector<std::string>& args) {
  std::vector<std::string> argv{program_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Numbered before the program is added: the first launch writes lumenbox-1.log, the second
  // lumenbox-2.log, and neither overwrites the other.
  const auto log = log_dir_ / ("lumenbox-" + std::to_string(programs_.size() + 1) + ".log");
  auto program = Process::start(argv, log);
  if (!program) throw std::runtime_error("cannot start " + program_.string());
  programs_.push_back(std::move(*program));
  return programs_.back();
}

void DesktopTest::watch_for(std::chrono::milliseconds duration) {
  // The condition never holds, so the wait lasts the whole duration.
  eventually([] { return false; }, duration);
}

std::vector<XWindowId> DesktopTest::main_windows(const Process& program) {
  return x_->windows_of(program.pid(), window_title);
}

std::optional<XWindowId> DesktopTest::wait_until_shown(Process& program, std::chrono::milliseconds timeout) {
  std::optional<XWindowId> shown;
  eventually(
      [&] {
        for (const auto window : main_windows(program)) {
          if (x_->viewable(window)) shown = window;
        }
        // A program that has ended will show nothing more, so the wait stops early and the result
        // stays empty.
        return shown.has_value() || !program.running();
      },
      timeout);
  return shown;
}

// Tells a drawn page from a blank window by two strips: one inside the title bar, clear of its
// edges and of the buttons at the right, and one 40 px high that begins 40 px below the bar.
bool DesktopTest::shows_service_page(XWindowId window) {
  const auto area = x_->geometry(window);
  if (!area) return false;
  Rect band = *area;
  band.y += 4;
  band.height = bar_height - 8;
  band.width -= bar_buttons_width;
  Rect below = *area;
  below.y += bar_height + 40;
  below.height = 40;
  const auto bar = x_->capture(band);
  const auto page = x_->capture(below);
  if (!bar || bar->pixels.empty() || !page || page->pixels.empty()) return false;
  for (const auto colour : {bar_light, bar_dark}) {
    // Whole-number forms of "at least nine tenths" and "less than half". Of 1000 pixels in each
    // strip, 900 or more in the bar must have the colour and at most 499 in the page. A window
    // filled with one colour passes the first test and fails the second.
    const bool bar_filled = bar->count(colour) * 10 >= bar->pixels.size() * 9;
    const bool page_differs = page->count(colour) * 2 < page->pixels.size();
    if (bar_filled && page_differs) return true;
  }
  return false;
}

// The history of each window is checked as well as its present state, because a window shown
// briefly and hidden again would look right by now. Windows of any title count, not just the main
// one.
void DesktopTest::expect_never_shown(Process& program) {
  for (const auto window : x_->known_clients()) {
    if (x_->pid_of(window) != program.pid()) continue;
    const auto history = x_->history(window);
    EXPECT_EQ(history.map_requests, 0) << "window 0x" << std::hex << window << " asked to be shown";
    EXPECT_EQ(history.maps, 0) << "window 0x" << std::hex << window << " was shown";
    EXPECT_FALSE(x_->viewable(window));
  }
}

// The last wait is also met by a window that was on screen all along, so it proves something only
// if the first program's window was hidden before the call.
void DesktopTest::expect_second_launch_shows(Process& first) {
  auto& second = launch({});
  const auto ended = second.wait_exit(20s);
  ASSERT_TRUE(ended.has_value()) << "the second launch is still running";
  EXPECT_TRUE(ended->exited && ended->code == 0) << "second launch: " << describe(*ended);
  EXPECT_TRUE(wait_until_shown(first, 10s).has_value()) << "the first program's window was not shown";
  EXPECT_TRUE(first.running());
}

std::optional<ExitStatus> DesktopTest::tool(const std::vector<std::string>& argv) {
  return run_tool(argv, log_dir_ / "tools.log");
}

// Takes window coordinates and adds the window's place on the screen: (10, 20) in a window at
// (100, 50) clicks at (110, 70). The pointer rests 0.2 s before the button goes down.
bool DesktopTest::click(XWindowId window, int x, int y) {
  const auto area = x_->geometry(window);
  if (!area) return false;
  const auto status = tool({"xdotool", "mousemove", std::to_string(area->x + x), std::to_string(area->y + y),
                            "sleep", "0.2", "click", "1"});
  return status && status->exited && status->code == 0;
}

void DesktopTest::write_settings(const json& settings) {
  fs::create_directories(data_dir_);
  // The stream is a temporary, closed at the end of this statement, so the file is complete when
  // the method returns.
  std::ofstream(data_dir_ / "settings.json") << settings.dump(2);
}

json DesktopTest::read_settings() {
  // Parsing without exceptions: a missing or malformed file gives a discarded value, which callers
  // can test for.
  return json::parse(read_text(data_dir_ / "settings.json"), nullptr, false);
}

std::string DesktopTest::hex(XWindowId window) {
  std::ostringstream text;
  text << "0x" << std::hex << window;
  return text.str();
}

namespace {

// The cookies the stand-in sets at a sign-in that count as signed in.
const std::vector<std::string> auth_cookie_names{"X-APPLE-WEBAUTH-TOKEN", "X-APPLE-DS-WEB-SESSION-TOKEN"};
// The account field of the sign-in frame, in window coordinates: the frame
// sits under the page's heading, its form on the frame's first line.
constexpr int account_field_x = 90;
constexpr int account_field_y = 130;
// The start page's places: links 48 px high in a column 220 px wide, 120 px
// from the page's top and 24 px from its right edge. The program's title bar
// pushes the page down by its height.
constexpr int places_right = 24 + 220 / 2;
constexpr int places_top = 120;
constexpr int place_height = 48;

// The sign-in host of the region of service host `host`.
std::string sign_in_host_of(const std::string& host) {
  return host == china_service_host ? china_sign_in_host : sign_in_host;
}

}  // namespace

// Returns the value still URL-encoded, and "" both for an absent name and for an empty value.
// Names are compared only where a parameter begins, so "name" does not match inside "filename=x".
std::string query_value(const std::string& path, const std::string& name) {
  const auto query = path.find('?');
  if (query == std::string::npos) return "";
  const std::string wanted = name + "=";
  std::size_t start = query + 1;
  while (start < path.size()) {
    // With no further "&", find gives npos and min turns that into the end of the path. In
    // "/e?a=1&b=22", looking for b, the second round has start 7 and end 11, which leaves 11 - 7 -
    // 2 = 2 characters: "22".
    const auto end = std::min(path.find('&', start), path.size());
    if (path.compare(start, wanted.size(), wanted) == 0)
      return path.substr(start + wanted.size(), end - start - wanted.size());
    start = end + 1;
  }
  return "";
}

std::string cookie_value(const std::string& header, const std::string& name) {
  const std::string wanted = name + "=";
  std::size_t start = 0;
  while (start < header.size()) {
    while (start < header.size() && header[start] == ' ') ++start;
    const auto end = std::min(header.find(';', start), header.size());
    // The blanks after each ";" are skipped first, so in "a=1; b=2" the name b is compared from
    // its own first letter.
    if (header.compare(start, wanted.size(), wanted) == 0)
      return header.substr(start + wanted.size(), end - start - wanted.size());
    start = end + 1;
  }
  return "";
}

bool carries_auth(const Request& request) {
  for (const auto& name : auth_cookie_names) {
    // A cookie present with an empty value counts as not signed in.
    if (!cookie_value(request.cookie, name).empty()) return true;
  }
  return false;
}

void ServiceTest::SetUp() {
  DesktopTest::SetUp();
  // A fatal failure in the base's SetUp returns from that method alone, so it has to be asked for
  // here.
  if (HasFatalFailure()) return;
  const char* log = std::getenv("SERVICE_LOG");
  ASSERT_NE(log, nullptr) << "no SERVICE_LOG: run inside tests/service/service-world.sh";
  service_log_ = log;
}

void ServiceTest::TearDown() {
  if (HasFailure() && !service_log_.empty())
    std::cerr << "---- service log ----\n" << read_text(service_log_) << "---- end ----\n";
  DesktopTest::TearDown();
}

namespace {

std::vector<Request> requests_in(const std::filesystem::path& service_log) {
  std::vector<Request> all;
  std::istringstream lines(read_text(service_log));
  for (std::string line; std::getline(lines, line);) {
    // A line that does not parse, such as one still being written, is skipped instead of throwing;
    // a later read picks it up once whole.
    const auto entry = json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    all.push_back({entry.value("host", ""), entry.value("method", ""), entry.value("path", ""),
                   entry.value("cookie", ""), entry.value("time", 0.0)});
  }
  return all;
}

}  // namespace

bool start_page_load_reported() {
  const char* log = std::getenv("SERVICE_LOG");
  if (log == nullptr) return false;
  for (const Request& request : requests_in(log))
    if (request.method == "POST" && request.path == "/photos/loaded") return true;
  return false;
}

// Reads the whole log anew at each call, so loops should work on one copy.
std::vector<Request> ServiceTest::requests() const { return requests_in(service_log_); }

// `from` is included in the search, and the path must match exactly, query and all. npos means not
// found.
std::size_t ServiceTest::find_request(std::size_t from, const std::string& host, const std::string& method,
                                      const std::string& path) const {
  const auto all = requests();
  for (std::size_t i = from; i < all.size(); ++i) {
    if (all[i].host == host && all[i].method == method && all[i].path == path) return i;
  }
  return std::string::npos;
}

bool ServiceTest::said(const Process& program, const std::string& line) {
  return read_text(program.log_path()).find(line) != std::string::npos;
}

// Returns 0 when no window came, but the window itself when just the page failed to draw, so
// callers check HasFailure as well.
XWindowId ServiceTest::start_on_service_page(Process& program) {
  const auto window = wait_until_shown(program);
  if (!window) {
    ADD_FAILURE() << "no window shown";
    return 0;
  }
  EXPECT_TRUE(eventually([&] { return shows_service_page(*window); }, 30s))
      << "the service's page is not drawn under the title bar";
  return *window;
}

XWindowId ServiceTest::start_signed_out(Process& program, const std::string& host) {
  const auto window = wait_until_shown(program);
  if (!window) {
    ADD_FAILURE() << "no window shown";
    return 0;
  }
  EXPECT_TRUE(eventually([&] { return find_request(0, sign_in_host_of(host), "GET", "/signin?host=" + host) !=
                                      std::string::npos; },
                         30s))
      << "the sign-in frame was never asked for";
  EXPECT_TRUE(eventually([&] { return shows_service_page(*window); }, 30s))
      << "the service's page is not drawn under the title bar";
  return *window;
}

// Pressed again while the frame may still be laying out; the form posts once
// the press lands.
bool ServiceTest::sign_in(XWindowId window, std::size_t from, const std::string& host) {
  // Only a missing post leads to another try, up to eight with 5 s each; a lost window or a
  // failing xdotool ends it at once. `from` must be taken before the call, or an older post would
  // pass for this one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto area = x_->frame_geometry(window);
    if (!area) return false;
    const auto status = tool({"xdotool", "mousemove", std::to_string(area->x + account_field_x),
                              std::to_string(area->y + account_field_y), "sleep", "0.2", "click", "1",
                              "sleep", "0.3", "key", "Return"});
    if (!status || !status->exited || status->code != 0) return false;
    if (eventually(
            [&] { return find_request(from, sign_in_host_of(host), "POST", "/signin") != std::string::npos; },
            5s))
      return true;
  }
  return false;
}

// Follows the sign-in as a chain in the log, each search starting at the index the last one found.
// With posts at 12 and the bare root at 15, the start page is looked for from 15 on, so its load
// before the sign-in cannot be mistaken for the return.
std::optional<Request> ServiceTest::sign_in_and_return_home(Process& program, const std::string& host) {
  const auto window = start_signed_out(program, host);
  if (HasFailure()) return std::nullopt;
  const std::size_t before = requests().size();
  if (!sign_in(window, before, host)) {
    ADD_FAILURE() << "the sign-in form was never posted";
    return std::nullopt;
  }
  const auto post = find_request(before, sign_in_host_of(host), "POST", "/signin");
  std::size_t root = std::string::npos, home = std::string::npos;
  if (!eventually([&] { return (root = find_request(post, host, "GET", "/")) != std::string::npos; }, 20s)) {
    ADD_FAILURE() << "the sign-in did not end on the service's bare root";
    return std::nullopt;
  }
  if (!eventually(
          [&] { return (home = find_request(root, host, "GET", home_path)) != std::string::npos; },
          20s)) {
    ADD_FAILURE() << "the window did not go back to the start page";
    return std::nullopt;
  }
  // Its load report too, so that no request of this run is still on its way
  // should the caller stop the program and count the next run's requests.
  eventually([&] { return find_request(home, host, "POST", "/photos/loaded") != std::string::npos; }, 20s);
  // The log is read again here; `home` still fits because new requests come after it.
  return requests()[home];
}

bool ServiceTest::press_place(XWindowId window, Place place, double zoom) {
  const auto area = x_->geometry(window);
  if (!area) return false;
  // The title bar is the page's own, so it grows with the zoom as well.
  const int y = bar_height + places_top + place_height * static_cast<int>(place) + place_height / 2;
  // The column is measured from the right edge, so its offset scales with the zoom while the
  // window's width does not. Its middle lies 134 px in; at zoom 1.5 that is 201, so a window 1000
  // px wide is clicked at x = 799.
  return click(window, area->width - static_cast<int>(places_right * zoom), static_cast<int>(y * zoom));
}

}  // namespace desktop
