// The sign-in session in the real engine against the service's stand-in: the
// first start finds no cookies, a sign-in is kept in a protected file, and the
// next start sends the kept sign-in with its very first request.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* service_host = "www.icloud.com";
constexpr const char* sign_in_host = "idmsa.apple.com";
// The cookies the stand-in sets at a sign-in; the first two count as signed in.
const std::vector<std::string> auth_cookie_names{"X-APPLE-WEBAUTH-TOKEN", "X-APPLE-DS-WEB-SESSION-TOKEN"};
const std::vector<std::string> sign_in_cookie_names{"X-APPLE-WEBAUTH-TOKEN", "X-APPLE-DS-WEB-SESSION-TOKEN",
                                                    "X-APPLE-WEBAUTH-USER"};
// The account field of the sign-in frame, in window coordinates: the frame
// sits under the page's heading, its form on the frame's first line.
constexpr int account_field_x = 90;
constexpr int account_field_y = 130;

struct Request {
  std::string host;
  std::string method;
  std::string path;
  std::string cookie;
};

// The value of cookie `name` in a Cookie header, "" when it is absent.
std::string cookie_value(const std::string& header, const std::string& name) {
  const std::string wanted = name + "=";
  std::size_t start = 0;
  while (start < header.size()) {
    while (start < header.size() && header[start] == ' ') ++start;
    const auto end = std::min(header.find(';', start), header.size());
    if (header.compare(start, wanted.size(), wanted) == 0)
      return header.substr(start + wanted.size(), end - start - wanted.size());
    start = end + 1;
  }
  return "";
}

bool carries_auth(const Request& request) {
  for (const auto& name : auth_cookie_names) {
    if (!cookie_value(request.cookie, name).empty()) return true;
  }
  return false;
}

class SessionTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    const char* log = std::getenv("SERVICE_LOG");
    ASSERT_NE(log, nullptr) << "no SERVICE_LOG: run inside tests/service/service-world.sh";
    service_log_ = log;
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "---- service log ----\n" << read_text(service_log_) << "---- end ----\n";
    DesktopTest::TearDown();
  }

  std::vector<Request> requests() const {
    std::vector<Request> all;
    std::istringstream lines(read_text(service_log_));
    for (std::string line; std::getline(lines, line);) {
      const auto entry = json::parse(line, nullptr, false);
      if (!entry.is_object()) continue;
      all.push_back({entry.value("host", ""), entry.value("method", ""), entry.value("path", ""),
                     entry.value("cookie", "")});
    }
    return all;
  }

  // The index of the first request from `from` on that matches, or npos.
  std::size_t find_request(std::size_t from, const std::string& host, const std::string& method,
                           const std::string& path) const {
    const auto all = requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].host == host && all[i].method == method && all[i].path == path) return i;
    }
    return std::string::npos;
  }

  static bool said(const Process& program, const std::string& line) {
    return read_text(program.log_path()).find(line) != std::string::npos;
  }

  // The program shows the service's start page with the sign-in frame loaded.
  XWindowId start_signed_out(Process& program) {
    const auto window = wait_until_shown(program);
    if (!window) {
      ADD_FAILURE() << "no window shown";
      return 0;
    }
    EXPECT_TRUE(eventually([&] { return find_request(0, sign_in_host, "GET", "/signin?host=www.icloud.com") !=
                                        std::string::npos; },
                           30s))
        << "the sign-in frame was never asked for";
    EXPECT_TRUE(eventually([&] { return shows_service_page(*window); }, 30s))
        << "the service's page is not drawn under the title bar";
    return *window;
  }

  // Submits the sign-in frame's form as a user would: a click into its
  // account field and Return. Pressed again while the frame may still be
  // laying out; the form posts once the press lands.
  bool sign_in(XWindowId window, std::size_t from) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      const auto area = x_->frame_geometry(window);
      if (!area) return false;
      const auto status = tool({"xdotool", "mousemove", std::to_string(area->x + account_field_x),
                                std::to_string(area->y + account_field_y), "sleep", "0.2", "click", "1",
                                "sleep", "0.3", "key", "Return"});
      if (!status || !status->exited || status->code != 0) return false;
      if (eventually([&] { return find_request(from, sign_in_host, "POST", "/signin") != std::string::npos; },
                     5s))
        return true;
    }
    return false;
  }

  // Every file under the data folder holds none of `secrets`.
  void expect_no_file_holds(const std::vector<std::string>& secrets) {
    for (const auto& entry : fs::recursive_directory_iterator(data_dir_)) {
      if (!entry.is_regular_file()) continue;
      const auto text = read_text(entry.path());
      for (const auto& secret : secrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << entry.path() << " holds a cookie value in clear";
      }
    }
  }

  // Signs in through the start page's frame and waits for the way home: the
  // stand-in ends a sign-in on its bare root, and the program then loads the
  // start page again. The request that brought it home; nothing on failure.
  std::optional<Request> sign_in_and_return_home(Process& program) {
    const auto window = start_signed_out(program);
    if (::testing::Test::HasFailure()) return std::nullopt;
    const std::size_t before = requests().size();
    if (!sign_in(window, before)) {
      ADD_FAILURE() << "the sign-in form was never posted";
      return std::nullopt;
    }
    const auto post = find_request(before, sign_in_host, "POST", "/signin");
    std::size_t root = std::string::npos, home = std::string::npos;
    if (!eventually([&] { return (root = find_request(post, service_host, "GET", "/")) != std::string::npos; },
                    20s)) {
      ADD_FAILURE() << "the sign-in did not end on the service's bare root";
      return std::nullopt;
    }
    if (!eventually(
            [&] { return (home = find_request(root, service_host, "GET", "/photos")) != std::string::npos; },
            20s)) {
      ADD_FAILURE() << "the window did not go back to the start page";
      return std::nullopt;
    }
    return requests()[home];
  }

  fs::path service_log_;
};

TEST_F(SessionTest, FirstStartWithoutCookieFileLoadsTheStartPageSignedOut) {
  ASSERT_FALSE(fs::exists(data_dir_ / "cookies.json"));
  auto& program = launch({});
  EXPECT_TRUE(eventually([&] { return said(program, "[cookies] no persisted cookies"); }, 30s));
  std::size_t photos = std::string::npos;
  ASSERT_TRUE(eventually(
      [&] { return (photos = find_request(0, service_host, "GET", "/photos")) != std::string::npos; }, 30s))
      << "the start page was never asked for";
  const auto request = requests()[photos];
  EXPECT_FALSE(carries_auth(request)) << request.cookie;
  EXPECT_FALSE(said(program, "restored persisted Apple cookies"));
}

TEST_F(SessionTest, SignInReturnsHomeAndKeepsTheCookiesProtected) {
  auto& program = launch({});
  const auto home = sign_in_and_return_home(program);
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(carries_auth(*home)) << home->cookie;

  const auto file = data_dir_ / "cookies.json";
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(file); }, 30s)) << "no cookie file";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::vector<std::string> values;
  for (const auto& name : sign_in_cookie_names) {
    const auto value = cookie_value(home->cookie, name);
    if (!value.empty()) values.push_back(value);
  }
  ASSERT_FALSE(values.empty());
  expect_no_file_holds(values);
  for (const auto& value : values) {
    EXPECT_FALSE(said(program, value)) << "the program's output holds a cookie value";
  }
}

TEST_F(SessionTest, RestartAfterSignInSendsTheAuthCookieWithItsFirstRequest) {
  auto& first = launch({});
  ASSERT_TRUE(sign_in_and_return_home(first).has_value());
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(data_dir_ / "cookies.json"); }, 30s))
      << "no cookie file";

  first.signal(SIGTERM);
  const auto ended = first.wait_exit(20s);
  ASSERT_TRUE(ended.has_value()) << "still running 20 s after SIGTERM";
  EXPECT_TRUE(ended->exited && ended->code == 0) << describe(*ended);

  const std::size_t second_run = requests().size();
  auto& second = launch({});
  EXPECT_TRUE(eventually([&] { return said(second, "[cookies] restored persisted Apple cookies"); }, 30s));
  std::size_t photos = std::string::npos;
  ASSERT_TRUE(eventually(
      [&] { return (photos = find_request(second_run, service_host, "GET", "/photos")) != std::string::npos; },
      30s))
      << "the new run never asked for the start page";
  const auto request = requests()[photos];
  EXPECT_FALSE(cookie_value(request.cookie, "X-APPLE-WEBAUTH-TOKEN").empty()) << request.cookie;
}

}  // namespace
}  // namespace desktop
