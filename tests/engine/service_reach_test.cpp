// The real engine inside tests/service/service-world.sh: it reaches the
// service's stand-in by name, over TLS verified against the world's own CA.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tests/engine/engine_world.h"
#include "webhost/service_hosts.h"

namespace {

struct Request {
  std::string host, method, path, sec_fetch_dest;
  std::string cookie;
};

// Reads the file from the start on each call, so a polling caller sees what was added since its
// last try. A file that does not exist yet gives an empty list.
std::vector<Request> logged_requests(const std::string& log_path) {
  std::vector<Request> requests;
  std::ifstream log(log_path);
  for (std::string line; std::getline(log, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    // Parsing is told not to throw. A line that is not valid JSON, such as one still being
    // written, is skipped, and the next poll reads it again.
    if (entry.is_discarded()) continue;
    // An absent key becomes "", but value() throws if the line is not an object or the field is
    // not a string.
    requests.push_back({entry.value("host", ""), entry.value("method", ""), entry.value("path", ""),
                        entry.value("sec_fetch_dest", ""), entry.value("cookie", "")});
  }
  return requests;
}

// The cookie is not compared.
bool was_logged(const std::string& log_path, const Request& wanted) {
  for (const auto& request : logged_requests(log_path))
    if (request.host == wanted.host && request.method == wanted.method &&
        request.path == wanted.path && request.sec_fetch_dest == wanted.sec_fetch_dest)
      return true;
  return false;
}

TEST(ServiceWorld, TheEngineLoadsTheStartPageAndItsSignInFrameOverVerifiedTls) {
  const char* log_path = std::getenv("SERVICE_LOG");
  if (!log_path) GTEST_SKIP() << "runs inside tests/service/service-world.sh";
  const std::string start_url(webhost::start_url);
  // Atomic, so that the load callback may run on another thread than the polling one.
  std::atomic<bool> loaded{false};
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto options = engine::window_options("main");
        // Set before the window exists and navigates, so the load cannot finish unheard.
        options.on_page_load = [&](fw::AppHandle&, fw::Window&, const fw::PageLoadEvent& event) {
          if (event.phase == fw::PageLoadEvent::Phase::finished && event.url == start_url)
            loaded = true;
        };
        auto window = app.create_window(std::move(options));
        if (!window) return std::move(window).take_error();
        return window.value().navigate(start_url);
      },
      [&](fw::AppHandle) {
        // A failed EXPECT goes on, so the log checks below still show how far the engine got.
        EXPECT_TRUE(engine::wait_until([&] { return loaded.load(); }, std::chrono::seconds(30)))
            << "no finished load of " << start_url;
        // The server only hears a request once the engine accepted its certificate.
        EXPECT_TRUE(engine::wait_until([&] {
          return was_logged(log_path, {"www.icloud.com", "GET", "/photos", "document", {}});
        })) << "the start page was not requested as a document";
        EXPECT_TRUE(engine::wait_until([&] {
          // The logged path includes the query string, and the comparison is exact.
          return was_logged(log_path,
                            {"idmsa.apple.com", "GET", "/signin?host=www.icloud.com", "iframe", {}});
        })) << "the sign-in frame was not requested as a frame";
      });
  EXPECT_EQ(code, 0);
}

// The stand-in's sign-in, driven in the real engine, leaves the cookies the
// program's cookie tasks look for, and the next start page request carries them.
TEST(ServiceWorld, ASignInInTheEngineSetsBothAuthCookiesAndEndsOnTheBareRoot) {
  const char* log_path = std::getenv("SERVICE_LOG");
  if (!log_path) GTEST_SKIP() << "runs inside tests/service/service-world.sh";
  std::mutex mutex;
  // Keeps the finished addresses rather than the last one, so a page that was soon left is still
  // found. Guarded by `mutex`, as the load callback writes it while the test polls.
  std::vector<std::string> finished;
  auto was_finished = [&](const std::string& url) {
    std::lock_guard lock(mutex);
    return std::find(finished.begin(), finished.end(), url) != finished.end();
  };
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto options = engine::window_options("main");
        options.on_page_load = [&](fw::AppHandle&, fw::Window&, const fw::PageLoadEvent& event) {
          std::lock_guard lock(mutex);
          if (event.phase == fw::PageLoadEvent::Phase::finished) finished.push_back(event.url);
        };
        auto window = app.create_window(std::move(options));
        if (!window) return std::move(window).take_error();
        return window.value().navigate("https://idmsa.apple.com/signin");
      },
      [&](fw::AppHandle app) {
        auto window = app.window("main");
        ASSERT_TRUE(window);
        // The form must be in the document before the script below can submit it.
        ASSERT_TRUE(engine::wait_until([&] { return was_finished("https://idmsa.apple.com/signin"); },
                                       std::chrono::seconds(30)));
        ASSERT_TRUE(window->eval("document.getElementById('sign-in-form').submit()"));
        ASSERT_TRUE(engine::wait_until([&] { return was_finished("https://www.icloud.com/"); }))
            << "the sign-in did not end on the service's bare root";

        std::vector<std::string> seen;
        // Needs name and domain to match exactly; a failed read counts as not there yet. `seen` is
        // complete when no cookie matched, which is when the failure message prints it.
        auto has_cookie = [&](const std::string& name, const std::string& domain) {
          auto cookies = window->cookies();
          if (!cookies) return false;
          seen.clear();
          for (const auto& cookie : cookies.value()) {
            seen.push_back(cookie.name + " on " + cookie.domain.value_or("?"));
            if (cookie.name == name && cookie.domain == domain) return true;
          }
          return false;
        };
        // The leading dot marks a cookie for the whole domain; the session token below belongs to
        // the one host.
        EXPECT_TRUE(engine::wait_until([&] { return has_cookie("X-APPLE-WEBAUTH-TOKEN", ".icloud.com"); }))
            << ::testing::PrintToString(seen);
        EXPECT_TRUE(engine::wait_until(
            [&] { return has_cookie("X-APPLE-DS-WEB-SESSION-TOKEN", "www.icloud.com"); }))
            << ::testing::PrintToString(seen);

        ASSERT_TRUE(window->navigate(std::string(webhost::start_url)));
        // Searches the log for one request with both cookies, since earlier start page requests
        // may stand there without them.
        EXPECT_TRUE(engine::wait_until([&] {
          for (const auto& request : logged_requests(log_path))
            if (request.host == "www.icloud.com" && request.path == "/photos" &&
                request.cookie.find("X-APPLE-DS-WEB-SESSION-TOKEN=") != std::string::npos &&
                request.cookie.find("X-APPLE-WEBAUTH-TOKEN=") != std::string::npos)
              return true;
          return false;
        })) << "the start page was not asked for with the auth cookies";
      });
  // A failed ASSERT in the callback leaves just the callback, so control still arrives here.
  EXPECT_EQ(code, 0);
}

}  // namespace
