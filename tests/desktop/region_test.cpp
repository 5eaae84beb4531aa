// The service's region in the real engine: the program follows the user to
// the mainland-China host, remembers it in the settings, and starts there
// next time; a sign-in of that region in the cookie file outweighs a stored
// preference for the global host.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/file_writes.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* preference_key = "icloudHost";
// The title bar's refresh button: the fourth 46 px button from the right.
constexpr int refresh_button_x = 46 * 3 + 46 / 2;

class RegionTest : public ServiceTest {
 protected:
  fs::path settings_file() const { return data_dir_ / "settings.json"; }

  std::string stored_preference() {
    const auto settings = read_settings();
    if (!settings.is_object() || !settings.contains(preference_key)) return "(none)";
    return settings[preference_key].dump();
  }

  // The start page on `host` has loaded: it reported its load event.
  bool start_page_loaded(const std::string& host, std::size_t from) {
    return eventually([&] { return find_request(from, host, "POST", "/photos/loaded") != std::string::npos; },
                      30s);
  }

  // The first request of the run that began at log entry `from` for a service host.
  std::optional<Request> first_service_request(std::size_t from) {
    std::optional<Request> first;
    eventually(
        [&] {
          const auto all = requests();
          for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].host == service_host || all[i].host == china_service_host) {
              first = all[i];
              return true;
            }
          }
          return false;
        },
        30s);
    return first;
  }

  // Starts the program again, which must begin with the China host's start
  // page; the new run's first request to the service.
  std::optional<Request> restart_on_china_host() {
    const std::size_t run = requests().size();
    auto& program = launch({});
    const auto request = first_service_request(run);
    if (!request) {
      ADD_FAILURE() << "the new run asked the service nothing";
      return std::nullopt;
    }
    EXPECT_EQ(request->host, china_service_host);
    EXPECT_EQ(request->path, home_path);
    EXPECT_TRUE(start_page_loaded(china_service_host, run));
    EXPECT_TRUE(program.running());
    return request;
  }

  void stop(Process& program) {
    program.signal(SIGTERM);
    const auto ended = program.wait_exit(20s);
    ASSERT_TRUE(ended.has_value()) << "still running 20 s after SIGTERM";
    EXPECT_TRUE(ended->exited && ended->code == 0) << describe(*ended);
  }
};

TEST_F(RegionTest, APageOnTheChinaHostIsStoredOnceAndTheNextStartBeginsThere) {
  auto& first = launch({});
  const auto window = start_signed_out(first);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(start_page_loaded(service_host, 0));
  ASSERT_TRUE(fs::is_regular_file(settings_file()));
  ASSERT_EQ(stored_preference(), "\"www.icloud.com\"") << "the global host's page was not remembered";

  FileWrites writes(settings_file());
  ASSERT_TRUE(writes.watching());
  std::size_t from = requests().size();
  ASSERT_TRUE(press_place(window, Place::other_region));
  ASSERT_TRUE(start_page_loaded(china_service_host, from)) << "the China host's start page did not load";
  EXPECT_EQ(stored_preference(), "\"www.icloud.com.cn\"");

  // More pages on that host, through the title bar's refresh, which now goes there too.
  from = requests().size();
  ASSERT_TRUE(click(window, window_width - refresh_button_x, bar_height / 2));
  EXPECT_TRUE(start_page_loaded(china_service_host, from)) << "refresh did not load the China host's start page";
  EXPECT_EQ(find_request(from, service_host, "GET", home_path), std::string::npos)
      << "refresh went to the global host";
  watch_for(1s);
  EXPECT_EQ(writes.count(), 1) << "the settings file was not written exactly once";
  EXPECT_EQ(stored_preference(), "\"www.icloud.com.cn\"");
  stop(first);
  restart_on_china_host();
}

TEST_F(RegionTest, AChinaSignInInTheCookieFileWinsOverAStoredGlobalPreference) {
  write_settings({{preference_key, china_service_host}});
  auto& first = launch({});
  const auto home = sign_in_and_return_home(first, china_service_host);
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(carries_auth(*home)) << home->cookie;
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(data_dir_ / "cookies.json"); }, 30s))
      << "no cookie file";
  stop(first);

  auto settings = read_settings();
  ASSERT_TRUE(settings.is_object());
  settings[preference_key] = service_host;
  write_settings(settings);

  const auto request = restart_on_china_host();
  ASSERT_TRUE(request.has_value());
  EXPECT_TRUE(carries_auth(*request)) << request->cookie;
  EXPECT_EQ(stored_preference(), "\"www.icloud.com.cn\"") << "the preference was not moved to the China host";
}

}  // namespace
}  // namespace desktop
