#pragma once
// The real program in a real window: a test runs it inside its own private
// desktop (tests/desktop/world.sh) and watches it from outside, as the window
// manager and the user see it.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/process.h"
#include "tests/desktop/x_session.h"

namespace desktop {

using namespace std::chrono_literals;

inline constexpr const char* app_id = "com.lumenbox.desktop.photos.companion";
inline constexpr const char* window_title = "Lumenbox";
inline constexpr int window_width = 1280;
inline constexpr int window_height = 800;
// The title bar the program draws over the service's page, in the light and
// the dark colour scheme.
inline constexpr std::uint32_t bar_light = 0xf5f5f7;
inline constexpr std::uint32_t bar_dark = 0x121212;
// The title bar the page draws: its empty part moves the window.
inline constexpr int bar_height = 28;
inline constexpr int bar_buttons_width = 184;

std::string read_text(const std::filesystem::path& path);

// Asks `done` every `interval` until it holds or `timeout` passes; whether it held.
template <class Done>
bool poll_until(Done done, std::chrono::milliseconds timeout, std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

// A file's identity: a write replaces it (new inode) or changes its time.
struct FileStamp {
  ino_t inode = 0;
  long long modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& file);

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Process& launch(const std::vector<std::string>& args);

  // Polls until `done` holds or the time is up; the map history keeps up meanwhile.
  template <class Done>
  bool eventually(Done done, std::chrono::milliseconds timeout) {
    return poll_until(
        [&] {
          x_->pump();
          return done();
        },
        timeout, 20ms);
  }

  void watch_for(std::chrono::milliseconds duration);

  std::vector<XWindowId> main_windows(const Process& program);

  // The program's window once it is on screen.
  std::optional<XWindowId> wait_until_shown(Process& program, std::chrono::milliseconds timeout = 20s);

  // The service's page as the program dresses it: the title bar's colour
  // fills the band across the top, left of its buttons, and not the page below.
  bool shows_service_page(XWindowId window);

  // No window of the program was ever asked onto the screen.
  void expect_never_shown(Process& program);

  // A second launch hands over to the running program and ends with status 0.
  void expect_second_launch_shows(Process& first);

  std::optional<ExitStatus> tool(const std::vector<std::string>& argv);

  // The pointer goes to (x, y) of the window's content and presses the primary button.
  bool click(XWindowId window, int x, int y);

  void write_settings(const nlohmann::json& settings);
  nlohmann::json read_settings();

  static std::string hex(XWindowId window);

  std::unique_ptr<XSession> x_;
  std::filesystem::path program_;
  std::filesystem::path data_dir_;
  std::filesystem::path log_dir_;
  std::list<Process> programs_;
};

inline constexpr const char* service_host = "www.icloud.com";
inline constexpr const char* sign_in_host = "idmsa.apple.com";
// The same two in the mainland-China region.
inline constexpr const char* china_service_host = "www.icloud.com.cn";
inline constexpr const char* china_sign_in_host = "idmsa.apple.com.cn";
// The start page the program loads, on the service host.
inline constexpr const char* home_path = "/photos";

// One request the service's stand-in answered, from its log (SERVICE_LOG).
struct Request {
  std::string host;
  std::string method;
  std::string path;
  std::string cookie;
  double time = 0;  // when it arrived: seconds since the Unix epoch
};

// The value of query parameter `name` in a request path, "" when it is absent.
std::string query_value(const std::string& path, const std::string& name);

// The value of cookie `name` in a Cookie header, "" when it is absent.
std::string cookie_value(const std::string& header, const std::string& name);
// The request carries one of the cookies that count as signed in.
bool carries_auth(const Request& request);
// The service's stand-in has had the start page's report of its load (a POST
// of /photos/loaded from its load event, on any service host).
bool start_page_load_reported();

// A desktop test that also reads what the service's stand-in was asked and
// can sign in through the start page's frame as a user would.
class ServiceTest : public DesktopTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::vector<Request> requests() const;
  // The index of the first request from `from` on that matches, or npos.
  std::size_t find_request(std::size_t from, const std::string& host, const std::string& method,
                           const std::string& path) const;
  static bool said(const Process& program, const std::string& line);

  // The program's window once shown with the service's page under the title
  // bar; 0, and a failure, when it is not.
  XWindowId start_on_service_page(Process& program);
  // The program shows the start page of service host `host` with the sign-in frame loaded.
  XWindowId start_signed_out(Process& program, const std::string& host = service_host);
  // Submits the sign-in frame's form: a click into its account field and Return.
  bool sign_in(XWindowId window, std::size_t from, const std::string& host = service_host);
  // Signs in through the start page's frame and waits for the way home: the
  // stand-in ends a sign-in on its bare root, and the program then loads the
  // start page again. The request that brought it home; nothing on failure.
  std::optional<Request> sign_in_and_return_home(Process& program, const std::string& host = service_host);

  // The places the stand-in's start page offers right of its sign-in frame.
  // Where they are follows the page's zoom level (1.0: as made).
  enum class Place { other_region = 0, video = 1, renew_session = 2, desk = 3 };
  bool press_place(XWindowId window, Place place, double zoom = 1.0);

  std::filesystem::path service_log_;
};

}  // namespace desktop
