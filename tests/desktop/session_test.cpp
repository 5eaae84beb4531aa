// The sign-in session in the real engine against the service's stand-in: the
// first start finds no cookies and a sign-in is kept in a protected file (the
// next start's use of it: stop_test.cpp, over every way of stopping).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// The cookies the stand-in sets at a sign-in.
const std::vector<std::string> sign_in_cookie_names{"X-APPLE-WEBAUTH-TOKEN", "X-APPLE-DS-WEB-SESSION-TOKEN",
                                                    "X-APPLE-WEBAUTH-USER"};

class SessionTest : public ServiceTest {
 protected:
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
  // Looked at only once the start page was asked for; earlier, the missing line could just mean
  // that the program had not got that far.
  EXPECT_FALSE(said(program, "restored persisted Apple cookies"));
}

TEST_F(SessionTest, SignInReturnsHomeAndKeepsTheCookiesProtected) {
  auto& program = launch({});
  const auto home = sign_in_and_return_home(program);
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(carries_auth(*home)) << home->cookie;

  const auto file = data_dir_ / "cookies.json";
  // The file may appear later than the page's request, so its mode is read only after this wait.
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(file); }, 30s)) << "no cookie file";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600, read and write for
  // the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::vector<std::string> values;
  for (const auto& name : sign_in_cookie_names) {
    const auto value = cookie_value(home->cookie, name);
    if (!value.empty()) values.push_back(value);
  }
  // With no values the searches below would have nothing to look for and would pass without
  // proving anything.
  ASSERT_FALSE(values.empty());
  expect_no_file_holds(values);
  for (const auto& value : values) {
    EXPECT_FALSE(said(program, value)) << "the program's output holds a cookie value";
  }
}

}  // namespace
}  // namespace desktop
