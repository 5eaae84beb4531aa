// Stopping the program right after the sign-in changed: the change is saved on
// the way out, and the next start sends it with its very first request.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/desktop/desktop_fixture.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* renewed_cookie = "X-APPLE-WEBAUTH-TOKEN";

TEST_F(ServiceTest, SigtermRightAfterASignInChangeSavesItAndTheNextStartRestoresIt) {
  const auto file = data_dir_ / "cookies.json";
  auto& first = launch({});
  ASSERT_TRUE(sign_in_and_return_home(first).has_value());
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(file); }, 30s)) << "no cookie file";
  const auto windows = main_windows(first);
  ASSERT_FALSE(windows.empty());

  // The page renews the sign-in with a script: no page loads, so only the
  // 5-second poll or the save on the way out can keep it. Should the poll
  // come first, the page renews it once more.
  std::string renewed;
  bool stopped_unsaved = false;
  for (int attempt = 0; attempt < 3 && !stopped_unsaved; ++attempt) {
    const auto before = file_stamp(file);
    const std::size_t from = requests().size();
    ASSERT_TRUE(press_place(windows.front(), Place::renew_session));
    std::size_t seen = std::string::npos;
    ASSERT_TRUE(eventually(
        [&] { return (seen = find_request(from, service_host, "GET", "/session/renewed")) != std::string::npos; },
        20s))
        << "the page did not renew the sign-in";
    renewed = cookie_value(requests()[seen].cookie, renewed_cookie);
    if (file_stamp(file) == before) {
      first.signal(SIGTERM);
      stopped_unsaved = true;
    }
  }
  ASSERT_TRUE(stopped_unsaved) << "the poll saved every renewal before the program could be stopped";
  ASSERT_FALSE(renewed.empty());
  const auto unsaved = file_stamp(file);
  const auto ended = first.wait_exit(20s);
  ASSERT_TRUE(ended.has_value()) << "still running 20 s after SIGTERM";
  EXPECT_TRUE(ended->exited && ended->code == 0) << describe(*ended);
  EXPECT_NE(file_stamp(file), unsaved) << "the cookie file was not written on the way out";

  const std::size_t second_run = requests().size();
  auto& second = launch({});
  EXPECT_TRUE(eventually([&] { return said(second, "[cookies] restored persisted Apple cookies"); }, 30s));
  std::size_t home = std::string::npos;
  ASSERT_TRUE(eventually(
      [&] { return (home = find_request(second_run, service_host, "GET", home_path)) != std::string::npos; },
      30s))
      << "the new run never asked for the start page";
  EXPECT_EQ(cookie_value(requests()[home].cookie, renewed_cookie), renewed)
      << "the first request of the new run does not carry the renewed sign-in";
}

}  // namespace
}  // namespace desktop
