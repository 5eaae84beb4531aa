// Cookies given to the engine: applied from the loop without a nested loop,
// kept with their expiry to the second, and sent with the next request.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <glib.h>

#include "framework/apply_cookies.h"
#include "tests/engine/engine_world.h"

namespace {

using namespace std::chrono_literals;

// Needs more than 32 bits, so an expiry narrowed on its way through the store would fail the
// equality check at the end.
constexpr std::int64_t end_of_9999 = 253'402'300'799;  // 9999-12-31T23:59:59Z

// Builds a cookie that fits the test server: the domain is the bare host of its URLs, without the
// port, and secure is off because they are plain http.
fw::BrowserCookie local_cookie(std::string name, std::string value) {
  fw::BrowserCookie cookie;
  cookie.name = std::move(name);
  cookie.value = std::move(value);
  cookie.domain = "127.0.0.1";
  cookie.path = "/";
  cookie.secure = false;
  cookie.expires = std::chrono::sys_seconds(std::chrono::seconds(end_of_9999));
  return cookie;
}

// What the main thread saw while the cookies were being applied.
struct Seen {
  bool closure_returned = false;
  bool replied = false;
  // A callback dispatched directly by the loop sees depth 1, one inside a nested loop sees 2 or
  // more; -1 means the task never ran.
  int task_depth = -1;  // g_main_depth() inside a task posted before the apply
  bool task_after_closure = false;
  bool task_while_applying = false;
  int reply_depth = -1;
};

TEST(EngineCookieApply, AppliesFromTheLoopAndSendsTheCookiesWithTheNextRequest) {
  engine::TestServer server;
  server.route("/", engine::page("first"));
  server.route("/after", engine::page("after"));

  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto window = app.create_window(engine::window_options("main"));
        if (!window) return std::move(window).take_error();
        return window.value().navigate(server.url("/"));
      },
      [&](fw::AppHandle app) {
        auto window = app.window("main");
        ASSERT_TRUE(window);
        ASSERT_TRUE(engine::wait_until([&] { return server.was_requested("/"); }));

        fw::BrowserCookie no_domain = local_cookie("nodomain", "x");
        no_domain.domain.reset();
        // The cookie without a domain sits in the middle, so accepting "second" shows that one
        // failure does not stop the rest: 2 accepted, 1 failure.
        const std::vector<fw::BrowserCookie> list{local_cookie("first", "1"), no_domain,
                                                  local_cookie("second", "2")};
        Seen seen;  // main thread only until the report arrives
        std::promise<fw::ApplyReport> report;
        auto reported = report.get_future();
        ASSERT_TRUE(window->with_cookie_manager([&](auto manager) {
          ASSERT_TRUE(manager.ok()) << manager.error();
          // Queued while the closure still occupies the main thread. If apply_cookies ran a nested
          // loop, the task would run there, at depth 2 and with closure_returned still false.
          ASSERT_TRUE(app.post([&] {
            seen.task_depth = g_main_depth();
            seen.task_after_closure = seen.closure_returned;
            seen.task_while_applying = !seen.replied;
          }).ok());
          fw::apply_cookies(manager.value(), list, [&](fw::ApplyReport done) {
            // Both fields are set before set_value, which releases the scenario thread to read
            // them.
            seen.replied = true;
            seen.reply_depth = g_main_depth();
            report.set_value(std::move(done));
          });
          seen.closure_returned = true;
        }).ok());
        // An ASSERT failing inside the closure leaves only that lambda, so a missing cookie
        // manager also ends up here, as a timeout.
        ASSERT_EQ(reported.wait_for(10s), std::future_status::ready) << "no report";
        const fw::ApplyReport applied = reported.get();

        EXPECT_EQ(applied.accepted, 2u);
        EXPECT_EQ(applied.failures,
                  std::vector<std::string>{"nodomain: add_or_update: the cookie has no domain"});
        EXPECT_TRUE(seen.task_after_closure);
        EXPECT_TRUE(seen.task_while_applying);
        EXPECT_EQ(seen.task_depth, 1) << "a task ran inside a nested main loop";
        EXPECT_EQ(seen.reply_depth, 1);

        auto stored = window->cookies();
        ASSERT_TRUE(stored.ok()) << stored.error();
        int found = 0;
        for (const auto& cookie : stored.value()) {
          if (cookie.name != "first" && cookie.name != "second") continue;
          // Counting to exactly 2 catches a duplicate as well as a missing cookie.
          ++found;
          ASSERT_TRUE(cookie.expires) << cookie.name;
          // The expiry is a variant inside an optional; get_if gives null when it holds something
          // other than a point in time.
          const auto* expires = std::get_if<std::chrono::sys_seconds>(&*cookie.expires);
          ASSERT_NE(expires, nullptr) << cookie.name << " lost its expiry";
          EXPECT_EQ(expires->time_since_epoch().count(), end_of_9999) << cookie.name;
        }
        EXPECT_EQ(found, 2);

        ASSERT_TRUE(window->navigate(server.url("/after")).ok());
        ASSERT_TRUE(engine::wait_until([&] { return server.was_requested("/after"); }));
        // The server records a path and its headers under one lock, so the Cookie header is in
        // place once was_requested is true.
        const std::string sent = server.cookie_header("/after");
        EXPECT_NE(sent.find("first=1"), std::string::npos) << sent;
        EXPECT_NE(sent.find("second=2"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("nodomain"), std::string::npos) << sent;
      });
  EXPECT_EQ(code, 0);
}

}  // namespace
