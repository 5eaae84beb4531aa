// The URL-opener service on the in-process runtime: which link clicks its
// link handling takes from the page, that each reaches the default handler
// once, and that a window's own new-window handler keeps its say.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/testing/test_runtime.h"
#include "framework/url_opener.h"

namespace {

using fw::testing::Probe;
using ::testing::ElementsAre;

constexpr const char* elsewhere = "https://elsewhere.example/page";

// The defaults describe a plain primary click on a link, so a case names only what differs.
// Designated initialisers must follow the declaration order, which is why .alt comes before
// .target in the cases.
struct Click {
  std::string url = elsewhere;
  unsigned button = 1;
  bool control = false, shift = false, alt = false, meta = false;
  std::string target = "";
  bool link = true;
};

// The modifiers are filled by position as shift, control, alt, meta, while Click declares control
// first. Swapping two of them would still compile and quietly test the wrong key.
fw::NavigationRequest request(const Click& click) {
  fw::NavigationRequest r;
  r.url = click.url;
  r.user_gesture = true;
  r.mouse_button = click.button;
  r.modifiers = {click.shift, click.control, click.alt, click.meta};
  r.target = click.target;
  r.link = click.link;
  return r;
}

// A click is taken when button 1 hits a link with Ctrl, Shift or a _blank target, and the scheme
// is http, https, mailto or tel in either case. Alt or Meta cancels that: Ctrl alone is taken,
// Ctrl+Alt is not.
TEST(LinkForTheSystem, OnlyPrimaryClicksMeantForABrowserToWebMailOrPhoneAddresses) {
  struct Case {
    const char* what;
    Click click;
    bool taken;
  };
  const std::vector<Case> cases{
      {"plain click", {}, false},
      {"Ctrl", {.control = true}, true},
      {"Shift", {.shift = true}, true},
      {"_blank", {.target = "_blank"}, true},
      {"named target", {.target = "other"}, false},
      {"Ctrl+Alt", {.control = true, .alt = true}, false},
      {"Ctrl+Meta", {.control = true, .meta = true}, false},
      {"_blank with Alt", {.alt = true, .target = "_blank"}, false},
      {"middle button", {.button = 2, .control = true}, false},
      {"secondary button", {.button = 3, .target = "_blank"}, false},
      {"no click (a script)", {.button = 0, .target = "_blank"}, false},
      {"not a link (a form)", {.control = true, .link = false}, false},
      {"http", {.url = "http://elsewhere.example/", .control = true}, true},
      {"mailto", {.url = "mailto:someone@elsewhere.example", .target = "_blank"}, true},
      {"tel", {.url = "tel:+15551234567", .shift = true}, true},
      {"capital scheme", {.url = "HTTPS://elsewhere.example/", .control = true}, true},
      {"file", {.url = "file:///etc/passwd", .control = true}, false},
      {"custom scheme", {.url = "lumenbox-test:thing", .target = "_blank"}, false},
      {"javascript", {.url = "javascript:alert(1)", .control = true}, false},
      {"data", {.url = "data:text/html,hi", .target = "_blank"}, false},
      {"about:blank", {.url = "about:blank", .target = "_blank"}, false},
  };
  for (const auto& [what, click, taken] : cases)
    EXPECT_EQ(fw::is_link_for_the_system(request(click)), taken) << what;
}

// The application is declared after the probe whose runtime it is built on, so it is destroyed
// first.
struct UrlOpener : ::testing::Test {
  Probe probe;
  std::optional<fw::Application> application;
  std::vector<std::string> new_window_requests;

  // Builds the application with the plugin under test and one window, "main", made in the setup
  // hook. The checks are EXPECT because ASSERT needs a function returning void. The application is
  // stored before the probe starts, so the returned handle refers to one that lives as long as the
  // fixture.
  fw::AppHandle start(fw::UrlOpenerOptions opener, bool window_handles_new_windows) {
    fw::Builder builder;
    builder.plugin(fw::url_opener_plugin(opener));
    builder.setup([this, window_handles_new_windows](fw::AppHandle& app) -> fw::Status {
      fw::WindowOptions options;
      options.label = "main";
      if (window_handles_new_windows) {
        // Records the address and denies the window, so a test can tell this handler's work from
        // the link handling's.
        options.on_new_window = [this](const fw::NavigationRequest& r) {
          new_window_requests.push_back(r.url);
          return fw::NewWindowResponse::deny;
        };
      }
      auto window = app.create_window(std::move(options));
      if (!window) return std::move(window).take_error();
      return {};
    });
    auto built = builder.build(fw::AppContext{}, probe.runtime(), {});
    EXPECT_TRUE(built.ok());
    application.emplace(std::move(built).value());
    probe.start();
    return application->handle();
  }
};

TEST_F(UrlOpener, ATakenClickIsNotFollowedAndOpensOnce) {
  start({.handle_links = true}, true);
  // False means the page must not follow the link itself. The next two requests, a plain click and
  // a custom scheme, stay with the page and so must add nothing to the opened addresses.
  EXPECT_FALSE(probe.navigation_request("main", request({.control = true})));
  EXPECT_TRUE(probe.navigation_request("main", request({})));
  EXPECT_TRUE(probe.navigation_request("main", request({.url = "lumenbox-test:thing", .control = true})));
  probe.run_pending();
  EXPECT_THAT(probe.opened_urls(), ElementsAre(elsewhere));
}

TEST_F(UrlOpener, WithoutLinkHandlingEveryClickIsThePagesOwn) {
  start({}, false);
  EXPECT_TRUE(probe.navigation_request("main", request({.control = true})));
  // With neither a window handler nor link handling, a new-window click that would otherwise be
  // taken opens nothing.
  probe.new_window_request("main", request({.target = "_blank"}));
  probe.run_pending();
  EXPECT_TRUE(probe.opened_urls().empty());
}

TEST_F(UrlOpener, AWindowsNewWindowHandlerDecidesItsNewWindowsAlone) {
  start({.handle_links = true}, true);
  probe.new_window_request("main", request({.target = "_blank"}));
  probe.run_pending();
  EXPECT_THAT(new_window_requests, ElementsAre(elsewhere));
  EXPECT_TRUE(probe.opened_urls().empty()) << "the window's handler, not the link handling, opens it";
}

TEST_F(UrlOpener, WithoutOneTheLinkHandlingTakesANewWindowClick) {
  start({.handle_links = true}, false);
  probe.new_window_request("main", request({.target = "_blank"}));
  // The custom scheme is not taken even with _blank, so one address is expected from two requests.
  probe.new_window_request("main", request({.url = "lumenbox-test:thing", .target = "_blank"}));
  probe.run_pending();
  EXPECT_THAT(probe.opened_urls(), ElementsAre(elsewhere));
}

TEST_F(UrlOpener, TheOutcomeReachesTheCallerOnTheMainThreadFromAnyThread) {
  auto app = start({}, false);
  std::vector<std::string> outcomes;
  // The list needs no lock: the main thread sits in join() while the worker runs, so the two never
  // touch it together.
  auto record = [&](fw::Status status) { outcomes.push_back(status ? "ok" : status.error()); };
  fw::open_url(app, "mailto:someone@elsewhere.example", record);
  // The worker gets its own copies of the handle and of record, whose copy still refers to the
  // same outcomes. Joining before run_pending also fixes the order, mailto before tel.
  std::thread([app, record] { fw::open_url(app, "tel:+15551234567", record); }).join();
  probe.run_pending();
  // Set only after the first two opens have run, so just the third fails. Its address is then
  // missing from the opened list, and its error carries the operation's name in front.
  probe.fail_operation("open_uri", "no handler for the scheme");
  fw::open_url(app, "https://elsewhere.example/", record);
  probe.run_pending();
  EXPECT_THAT(probe.opened_urls(), ElementsAre("mailto:someone@elsewhere.example", "tel:+15551234567"));
  EXPECT_THAT(outcomes, ElementsAre("ok", "ok", "open_uri: no handler for the scheme"));
}

}  // namespace
