// The running program beside a real gnome-keyring (tests/support/
// keyring-session.sh) that is locked when it starts, as on a desktop that
// signs the user in automatically: the window's page loads at once, the
// stored sign-in is never written over, and it comes back once the keyring
// is unlocked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/unit/session/keyring_control.h"
#include "tests/unit/session/session_test_world.h"
#include "startup_fixture.h"
#include "traybase/tray_base_state.h"
#include "webhost/session/cookie_file.h"
#include "webhost/session/cookie_session.h"

namespace startup_test {
namespace {

using namespace std::chrono_literals;
using session_test::sample_cookie;

constexpr const char* home = "https://www.icloud.com/photos";
constexpr const char* auth_name = "X-APPLE-WEBAUTH-TOKEN";

fw::BrowserCookie browser_cookie(const webhost::session::StoredCookie& stored) {
  fw::BrowserCookie cookie;
  cookie.name = stored.name;
  cookie.value = stored.value;
  cookie.domain = stored.domain;
  cookie.path = stored.path;
  cookie.expires = std::chrono::sys_seconds(std::chrono::seconds(stored.expiration_date));
  return cookie;
}

class LockedKeyringAtStart : public Startup {
 protected:
  void SetUp() override {
    if (!std::getenv("LUMENBOX_KEYRING_WORLD")) GTEST_SKIP() << "needs tests/support/keyring-session.sh";
  }
  void TearDown() override {
    if (app_handle) traybase::set_app_quitting(*app_handle, true);
    (void)session_test::unlock_keyring();
  }
  bool serve_until(const std::function<bool()>& done) {
    for (int round = 0; round < 500 && !done(); ++round) probe.wait_and_run(20);
    return done();
  }
  bool browser_signed_in() {
    for (const auto& cookie : main_window().cookies)
      if (cookie.name == auth_name) return true;
    return false;
  }

  const std::filesystem::path cookie_file = data_dir / "cookies.json";
};

TEST_F(LockedKeyringAtStart, SignInWaitsOnDiskAndReturnsOnceUnlocked) {
  auto written = webhost::session::write_stored_cookies(
      cookie_file, {sample_cookie(auth_name, "kept-sign-in"), sample_cookie("dslang", "GB-EN", ".apple.com")});
  ASSERT_TRUE(written.ok()) << written.error();
  const std::string sealed = session_test::read_bytes(cookie_file);
  ASSERT_EQ(session_test::lock_keyring(), "");

  before_setup = [](fw::AppHandle& app) {
    webhost::session::cookie_session(app)->schedule = {{1ms, 1ms, 1ms}, 1ms, 20ms};
  };
  ::testing::internal::CaptureStderr();
  start();
  ASSERT_TRUE(wait_for_home_page()) << "the page loads without waiting for the keyring";
  EXPECT_FALSE(browser_signed_in());

  // The signed-out page sets its own cookies; the polls must not write them
  // over the sign-in they could not open.
  main_window().cookies.push_back(browser_cookie(sample_cookie("dslang", "US-EN", ".apple.com")));
  probe.cookies_changed("main");
  for (int round = 0; round < 20; ++round) probe.wait_and_run(20);
  EXPECT_EQ(session_test::read_bytes(cookie_file), sealed);

  ASSERT_EQ(session_test::unlock_keyring(), "");
  ASSERT_TRUE(serve_until([&] { return browser_signed_in(); })) << "restored once unlocked";
  ASSERT_TRUE(serve_until([&] { return main_window().navigations.size() == 2; }));
  EXPECT_EQ(main_window().navigations, (std::vector<std::string>{home, home}))
      << "the page loads again with the sign-in";
  traybase::set_app_quitting(app(), true);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[cookies] sign-in waits for the keyring: "), std::string::npos) << log;
  EXPECT_NE(log.find("[cookies] restored persisted Apple cookies"), std::string::npos) << log;
  EXPECT_EQ(webhost::session::read_stored_cookies(cookie_file).value().front().value, "kept-sign-in");
}

}  // namespace
}  // namespace startup_test
