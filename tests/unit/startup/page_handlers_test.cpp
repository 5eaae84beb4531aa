// The main window's handlers as the program installs them: the title bar's
// chrome navigations, the region following the page, frames left alone, and
// where a download goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/url_opener.h"
#include "startup_fixture.h"
#include "traybase/settings_store.h"
#include "webhost/page_scripts.h"

namespace startup_test {
namespace {

// Calls the main window's handlers through the probe, as the web engine would, and checks what
// they return and what they change: the window's state, its list of navigations, the stored
// region, the addresses handed to the desktop and a download's destination. page() and frame()
// build the navigation requests, press() the title bar's messages. Effects may be queued or come
// from a worker, so tests call run_pending or loop over wait_and_run before they look. Lists such
// as navigations and opened_urls grow for the whole test, so checks compare against a count taken
// beforehand or start from a known state.
constexpr const char* chrome = "https://www.icloud.com/__icloud_win_chrome__/";

fw::NavigationRequest page(std::string url) {
  fw::NavigationRequest request;
  request.url = std::move(url);
  return request;
}

// The same request as page() with only main_frame cleared, so a different outcome for the two can
// only come from the frame check.
fw::NavigationRequest frame(std::string url) {
  fw::NavigationRequest request = page(std::move(url));
  request.main_frame = false;
  return request;
}

class PageHandlers : public Startup {
 protected:
  void SetUp() override { start(); }
  std::optional<std::string> stored_region() {
    return traybase::read_extra_string(app(), "icloudHost");
  }
};

// The default page address is one the handler accepts, so a test that passes only an action varies
// nothing but the name.
fw::ScriptMessage press(std::string action, std::string page_url = "https://www.icloud.com/photos") {
  return {std::move(action), std::move(page_url)};
}

TEST_F(PageHandlers, TitleBarPressesOnItsChannelActOnTheWindow) {
  auto& window = main_window();
  ASSERT_TRUE(window.visible);

  // Each press is followed by run_pending before the window is looked at, because its effect may
  // still be queued on the main thread.
  probe.script_message("main", press("maximize"));
  probe.run_pending();
  EXPECT_TRUE(window.maximized);
  probe.script_message("main", press("maximize"));
  probe.run_pending();
  EXPECT_FALSE(window.maximized) << "a second press restores";

  // This press and the next come from the other region's host and from the sign-in host, which may
  // press just as the default page may.
  probe.script_message("main", press("minimize", "https://www.icloud.com.cn/photos/"));
  probe.run_pending();
  EXPECT_TRUE(window.minimized);

  probe.script_message("main", press("close", "https://idmsa.apple.com/signin"));
  probe.run_pending();
  EXPECT_FALSE(window.visible) << "close hides";
  EXPECT_TRUE(probe.exit_code() == std::nullopt) << "and the program goes on";

  // The start-up's own navigation home comes first, so that it is not
  // counted as the refresh's.
  ASSERT_TRUE(wait_for_home_page());
  const auto before = window.navigations.size();
  probe.script_message("main", press("refresh"));
  // Stops as soon as the count changes, or after 20 rounds; the check for before + 1 then tells a
  // refresh that never came from one that loaded home twice.
  for (int round = 0; round < 20 && window.navigations.size() == before; ++round) probe.wait_and_run(250);
  ASSERT_EQ(window.navigations.size(), before + 1) << "refresh loads home from a worker";
  EXPECT_EQ(window.navigations.back(), "https://www.icloud.com/photos");
}

// A press the window takes from the bar by its place: the buttons from the
// trailing end are close, maximise, minimise and refresh.
TEST_F(PageHandlers, TheBarsButtonsPressedThroughTheWindowAct) {
  auto& window = main_window();
  ASSERT_TRUE(wait_for_home_page());
  probe.band_button_press("main", 1);
  probe.run_pending();
  EXPECT_TRUE(window.maximized);
  probe.band_button_press("main", 2);
  probe.run_pending();
  EXPECT_TRUE(window.minimized);
  const auto before = window.navigations.size();
  probe.band_button_press("main", 3);
  for (int round = 0; round < 20 && window.navigations.size() == before; ++round) probe.wait_and_run(250);
  ASSERT_EQ(window.navigations.size(), before + 1);
  EXPECT_EQ(window.navigations.back(), "https://www.icloud.com/photos");
  for (int index : {-1, 4}) probe.band_button_press("main", index);
  probe.run_pending();
  EXPECT_TRUE(window.visible) << "no button there";
  probe.band_button_press("main", 0);
  probe.run_pending();
  EXPECT_FALSE(window.visible) << "close hides";
}

// Only the four names, exactly, are presses.
TEST_F(PageHandlers, UnknownNamesPressNothing) {
  for (const std::string name : {"Close", "close ", "%63lose", ""}) {
    probe.script_message("main", press(name));
    probe.run_pending();
    EXPECT_TRUE(main_window().visible) << name;
  }
}

// The channel lives in the title bar's own world, out of every page's
// reach: the bar works on whatever page the window shows, also one outside
// the service that a link or redirect led to.
TEST_F(PageHandlers, TheTitleBarWorksOnEveryPageTheWindowShows) {
  ASSERT_TRUE(wait_for_home_page());
  for (const std::string shown : {"https://elsewhere.example/article", "http://elsewhere.example/",
                                  "lumenbox://www.icloud.com/index.html", "about:blank", ""}) {
    main_window().visible = true;
    probe.script_message("main", press("close", shown));
    probe.run_pending();
    EXPECT_FALSE(main_window().visible) << "close from " << shown;
    const auto before = main_window().navigations.size();
    probe.script_message("main", press("refresh", shown));
    for (int round = 0; round < 20 && main_window().navigations.size() == before; ++round) probe.wait_and_run(250);
    ASSERT_EQ(main_window().navigations.size(), before + 1) << "refresh from " << shown;
    EXPECT_EQ(main_window().navigations.back(), "https://www.icloud.com/photos");
  }
}

// No page is shown over plain http: the service's and its sign-in's come
// back over https, another site's goes to the user's browser on a click of
// the user's, and to nothing without one.
TEST_F(PageHandlers, PlainHttpPagesAreUpgradedOrHandedToTheBrowser) {
  struct Case {
    std::string url;
    bool clicked;
    std::optional<std::string> loaded;
    std::optional<std::string> opened;
  };
  const std::vector<Case> cases{
      {"http://www.icloud.com/photos", true, "https://www.icloud.com/photos", std::nullopt},
      {"HTTP://idmsa.apple.com:80/signin?x=1", false, "https://idmsa.apple.com/signin?x=1", std::nullopt},
      {"http://elsewhere.example/article", true, std::nullopt, "http://elsewhere.example/article"},
      {"http://elsewhere.example/redirected", false, std::nullopt, std::nullopt},
  };
  ASSERT_TRUE(wait_for_home_page());
  for (const auto& [url, clicked, loaded, opened] : cases) {
    fw::NavigationRequest request = page(url);
    if (clicked) {
      request.link = request.user_gesture = true;
      request.mouse_button = 1;
    }
    app().state_or_make<fw::PageOpenGate>()->recent.clear();
    const auto opened_before = probe.opened_urls().size();
    const auto loaded_before = main_window().navigations.size();
    EXPECT_FALSE(probe.navigation_request("main", request)) << url << " loaded over http";
    for (int round = 0; loaded && round < 20 && main_window().navigations.size() == loaded_before; ++round)
      probe.wait_and_run(250);
    probe.run_pending();
    const auto& navigations = main_window().navigations;
    EXPECT_EQ(navigations.size() > loaded_before ? std::optional(navigations.back()) : std::nullopt, loaded) << url;
    const auto now_opened = probe.opened_urls();
    EXPECT_EQ(now_opened.size() > opened_before ? std::optional(now_opened.back()) : std::nullopt, opened) << url;
  }
  EXPECT_EQ(stored_region(), std::nullopt);
}

// The title bar's address is refused before any frame is known, so nothing
// of it is ever sent; it presses nothing, from the page, a frame or a new
// window alike.
TEST_F(PageHandlers, TheTitleBarsAddressIsRefusedAndActsOnNothing) {
  // The first two calls must return false, which keeps the engine from loading the address. The
  // new-window request is judged by its effect instead, in the window checks after both loops.
  for (const std::string action : {"maximize", "minimize", "close", "refresh"}) {
    EXPECT_FALSE(probe.navigation_request("main", page(std::string(chrome) + action))) << action;
    EXPECT_FALSE(probe.navigation_request("main", frame(std::string(chrome) + action))) << action;
    probe.new_window_request("main", page(std::string(chrome) + action));
  }
  // Other names there are no action: ordinary navigations.
  for (const std::string name : {"Close", "%63lose"}) {
    // The action is compared as written: "Close" differs in case, and "%63lose" would read "close"
    // only after decoding, so both pass as ordinary navigations.
    EXPECT_TRUE(probe.navigation_request("main", page(std::string(chrome) + name))) << name;
    EXPECT_TRUE(probe.navigation_request("main", frame(std::string(chrome) + name))) << name;
  }
  // Runs anything the requests above may have queued, since otherwise the three checks could pass
  // before a wrongly accepted action had taken effect.
  probe.run_pending();
  EXPECT_TRUE(main_window().visible);
  EXPECT_FALSE(main_window().maximized);
  EXPECT_FALSE(main_window().minimized);
}

TEST_F(PageHandlers, ThePageMovingToTheOtherRegionMovesHome) {
  // The handler lets the navigation through and stores its host on the way. Home is then that host
  // with the fixed path "/photos", not the address the page went to.
  EXPECT_TRUE(probe.navigation_request("main", page("https://www.icloud.com.cn/photos/")));
  EXPECT_EQ(stored_region(), "www.icloud.com.cn");
  EXPECT_EQ(home_url_via_refresh(), "https://www.icloud.com.cn/photos");
  EXPECT_TRUE(probe.navigation_request("main", page("https://idmsa.apple.com/signin")));
  EXPECT_EQ(stored_region(), "www.icloud.com.cn") << "a sign-in host is no region";
}

TEST_F(PageHandlers, FramesNavigationsAreNotRegions) {
  // The same host as in the region test above, this time in a frame: the request is allowed, but
  // nothing is stored and home stays where it was.
  EXPECT_TRUE(probe.navigation_request("main", frame("https://www.icloud.com.cn/frame")));
  probe.run_pending();
  EXPECT_TRUE(main_window().visible);
  EXPECT_EQ(stored_region(), std::nullopt);
  EXPECT_EQ(home_url_via_refresh(), "https://www.icloud.com/photos");
}

TEST_F(PageHandlers, NewWindowsOfServiceHostsMoveTheRegion) {
  probe.new_window_request("main", page("https://icloud.com.cn/"));
  EXPECT_EQ(stored_region(), "www.icloud.com.cn");
  EXPECT_EQ(probe.labels(), std::vector<std::string>{"main"}) << "never a second window";
}

// A page's script asking for the other region's host by a road the window
// never takes (another scheme, plain http, a frame) leaves the region and
// the home page where they were.
TEST_F(PageHandlers, OnlyPagesThatGoAheadMoveTheRegion) {
  const std::vector<std::string> refused{
      "file://www.icloud.com.cn/etc/passwd", "http://www.icloud.com.cn/", "HTTP://icloud.com.cn/photos",
      "lumenbox://www.icloud.com.cn/index.html", "ftp://www.icloud.com.cn/",
      "https://www.icloud.com.cn/__icloud_win_chrome__/refresh"};
  for (const auto& url : refused) {
    (void)probe.navigation_request("main", page(url));
    probe.new_window_request("main", page(url));
    probe.run_pending();
    EXPECT_EQ(stored_region(), std::nullopt) << url;
  }
  // The two plain-http service pages are loaded again over https once the
  // session lets them: awaited, so that neither passes for the refresh's load.
  const auto upgraded = [&] {
    const auto& loaded = main_window().navigations;
    return std::count(loaded.begin(), loaded.end(), "https://www.icloud.com.cn/") == 1 &&
           std::count(loaded.begin(), loaded.end(), "https://icloud.com.cn/photos") == 1;
  };
  for (int round = 0; round < 20 && !upgraded(); ++round) probe.wait_and_run(250);
  EXPECT_TRUE(upgraded());
  EXPECT_EQ(home_url_via_refresh(), "https://www.icloud.com/photos");
}

// Where each new window goes, with the program's handlers and its link
// handling: the service and its sign-in (https only) stay in the main
// window, web, mail and phone addresses reach the default handler once when
// the user's click asked for them, the rest nothing.
TEST_F(PageHandlers, NewWindowsGoWhereTheyBelongAndNeverTwice) {
  // opened is the address expected at the default handler and loaded the one expected in the main
  // window. No case sets both, and a case with neither expects the request to be dropped.
  struct Case {
    std::string url;
    bool clicked;  // a link with target "_blank" clicked, rather than a script's window.open
    std::optional<std::string> opened;
    std::optional<std::string> loaded;
  };
  const std::vector<Case> cases{
      {"https://www.icloud.com/photos/", true, std::nullopt, "https://www.icloud.com/photos/"},
      {"https://idmsa.apple.com/signin", true, std::nullopt, "https://idmsa.apple.com/signin"},
      {"https://appleid.apple.com/account", false, std::nullopt, "https://appleid.apple.com/account"},
      {"https://elsewhere.example/", true, "https://elsewhere.example/", std::nullopt},
      {"https://elsewhere.example/popup", false, std::nullopt, std::nullopt},
      {"mailto:someone@elsewhere.example", true, "mailto:someone@elsewhere.example", std::nullopt},
      {"tel:+15551234567", false, std::nullopt, std::nullopt},
      {"tel:+15551234567", true, "tel:+15551234567", std::nullopt},
      {"file://www.icloud.com/etc/passwd", true, std::nullopt, std::nullopt},
      {"lumenbox://www.icloud.com/index.html", true, std::nullopt, std::nullopt},
      {"http://www.icloud.com/photos", true, "http://www.icloud.com/photos", std::nullopt},
      {"HTTPS://WWW.ICLOUD.COM/photos/", true, std::nullopt, "HTTPS://WWW.ICLOUD.COM/photos/"},
      {"about:blank", true, std::nullopt, std::nullopt},
      {"about:blank#blocked", false, std::nullopt, std::nullopt},
      {"lumenbox-test:thing", true, std::nullopt, std::nullopt},
      {"file:///etc/passwd", true, std::nullopt, std::nullopt},
      {"javascript:alert(1)", false, std::nullopt, std::nullopt},
      {"data:text/html,<p>hi</p>", true, std::nullopt, std::nullopt},
  };
  // Start-up's own navigation home must be over before the first count is taken, or the first case
  // would seem to have loaded one page too many.
  ASSERT_TRUE(wait_for_home_page());
  for (const auto& [url, clicked, opened, loaded] : cases) {
    fw::NavigationRequest request = page(url);
    // Without these fields the request stands for a script's window.open: it may still load a
    // service page in the main window, but it must not reach the default handler.
    if (clicked) {
      request.link = true;
      request.user_gesture = true;
      request.mouse_button = 1;
      request.target = "_blank";
    }
    // Each case on its own, apart from the rate limit.
    app().state_or_make<fw::PageOpenGate>()->recent.clear();
    const auto opened_before = probe.opened_urls().size();
    const auto loaded_before = main_window().navigations.size();
    probe.new_window_request("main", request);
    // The load may come from a worker after the request has returned, so a case that expects one
    // waits for it. Cases without a load skip the wait and run only what is pending.
    for (int round = 0; loaded && round < 20 && main_window().navigations.size() == loaded_before; ++round)
      probe.wait_and_run(250);
    probe.run_pending();
    const auto opened_now = probe.opened_urls();
    const auto& navigations = main_window().navigations;
    // Turns a grown list into its newest entry and an unchanged one into nullopt, so the result
    // compares directly with the case's optional. With three entries before and four now, it gives
    // the fourth.
    const auto last_new = [](const std::vector<std::string>& list, std::size_t before) {
      return list.size() > before ? std::optional(list.back()) : std::nullopt;
    };
    // The size is checked besides the last entry, because an address opened twice would leave the
    // same last entry as one opened once.
    EXPECT_EQ(opened_now.size(), opened_before + (opened ? 1 : 0)) << url;
    EXPECT_EQ(last_new(opened_now, opened_before), opened) << url;
    EXPECT_EQ(navigations.size(), loaded_before + (loaded ? 1 : 0)) << url;
    EXPECT_EQ(last_new(navigations, loaded_before), loaded) << url;
  }
  EXPECT_EQ(probe.labels(), std::vector<std::string>{"main"}) << "never a second window";
}

// Ctrl or Shift on a link of the page: the user's browser gets it, the page
// stays; anything else is the page's own navigation.
TEST_F(PageHandlers, LinksClickedForABrowserGoToTheDefaultHandlerAndThePageStays) {
  fw::NavigationRequest click = page("https://elsewhere.example/article");
  click.link = true;
  click.user_gesture = true;
  click.mouse_button = 1;
  click.modifiers.control = true;
  EXPECT_FALSE(probe.navigation_request("main", click)) << "not followed in the page";
  click.modifiers = {};
  click.modifiers.shift = true;
  // Shift sends even one of the service's own pages to the user's browser, though a plain new
  // window for such an address stays in the main window.
  click.url = "https://www.icloud.com/photos/shared";
  EXPECT_FALSE(probe.navigation_request("main", click));
  // Shift is still set here, so this also shows that Alt wins over it.
  click.modifiers.alt = true;
  EXPECT_TRUE(probe.navigation_request("main", click)) << "Alt is the engine's own (save the link)";
  click.modifiers = {};
  EXPECT_TRUE(probe.navigation_request("main", click)) << "a plain click stays in the page";
  probe.run_pending();
  // The two clicks that were let through must not be here; only the refused ones were handed over,
  // in the order of the clicks.
  EXPECT_EQ(probe.opened_urls(), (std::vector<std::string>{"https://elsewhere.example/article",
                                                           "https://www.icloud.com/photos/shared"}));
}

// A script calling window.open in a loop reaches the desktop not at all; the
// user's clicks reach it at most a few times a second.
TEST_F(PageHandlers, OnlyClicksReachTheDesktopAndNotInAFlood) {
  fw::NavigationRequest request = page("mailto:someone@elsewhere.example");
  // No request in this loop carries a user gesture, so none may be opened, and none may use up the
  // allowance the clicks below depend on.
  for (int i = 0; i < 20; ++i) probe.new_window_request("main", request);
  probe.run_pending();
  EXPECT_EQ(probe.opened_urls().size(), 0u);

  request.user_gesture = true;
  for (int i = 0; i < 20; ++i) probe.new_window_request("main", request);
  // Arrives once the twenty clicks have used up the allowance. It is neither opened nor followed,
  // so a refused click does not turn into a navigation of the page.
  fw::NavigationRequest link = page("https://elsewhere.example/article");
  link.link = link.user_gesture = true;
  link.mouse_button = 1;
  link.modifiers.control = true;
  EXPECT_FALSE(probe.navigation_request("main", link)) << "taken from the page even when refused";
  probe.run_pending();
  // Links and new windows share one allowance, and the exact count holds because all these
  // requests fall within the same second.
  EXPECT_EQ(probe.opened_urls().size(), static_cast<std::size_t>(fw::page_opens_per_second));
}

TEST(PageOpenGate, AdmitsAFewPerSecondAndMoreAsTheSecondPasses) {
  using namespace std::chrono_literals;
  fw::PageOpenGate gate;
  // The gate is told the time, so the test needs no sleeping. Starting 100 s in keeps a look one
  // second back from reaching before the clock's epoch.
  const auto start = std::chrono::steady_clock::time_point{} + 100s;
  // Three openings fit in any one second. Those at 0, 10 and 20 ms fill it, so 30 and 999 are
  // refused; at 1000 the first has aged out and one more fits. At 1005 the openings at 10, 20 and
  // 1000 still count, at 1010 and 1020 one more expires each time, and 1500 finds three recent
  // ones again. Refusals are not counted, or the one at 999 would still weigh at 1000.
  const struct {
    std::chrono::milliseconds at;
    bool admitted;
  } steps[] = {{0ms, true},     {10ms, true},   {20ms, true},    {30ms, false},  {999ms, false},
               {1000ms, true},  {1005ms, false}, {1010ms, true}, {1020ms, true}, {1500ms, false}};
  for (const auto& step : steps)
    EXPECT_EQ(fw::admit_page_open(gate, start + step.at), step.admitted) << step.at.count() << " ms";
}

// The comparison is of whole lists, so a changed order, a missing script or an extra one fails the
// test.
std::vector<std::string> page_scripts_in_order() {
  return {webhost::FONT_FIX_SCRIPT(), webhost::TOOLBAR_HIDE_SCRIPT(), webhost::WINDOW_CHROME_SCRIPT()};
}

// Repeats the whole sequence and not each text: times(2, {a, b, c}) is a, b, c, a, b, c.
std::vector<std::string> times(int count, const std::vector<std::string>& texts) {
  std::vector<std::string> all;
  for (int i = 0; i < count; ++i) all.insert(all.end(), texts.begin(), texts.end());
  return all;
}

TEST_F(PageHandlers, EveryPageLoadEventRunsThePageScriptsAgainInOrder) {
  auto& window = main_window();
  // Drops whatever start-up has already evaluated, so that the list holds only the scripts of the
  // two events below.
  window.evaluated.clear();
  probe.page_load("main", fw::PageLoadEvent::Phase::started, "https://www.icloud.com.cn/photos/");
  EXPECT_EQ(window.evaluated, page_scripts_in_order());
  EXPECT_EQ(stored_region(), std::nullopt) << "a load that starts does not move the region";
  probe.page_load("main", fw::PageLoadEvent::Phase::finished, "https://www.icloud.com.cn/photos/");
  EXPECT_EQ(window.evaluated, times(2, page_scripts_in_order()));
  EXPECT_EQ(stored_region(), "www.icloud.com.cn") << "and the load's own work follows";
}

TEST_F(PageHandlers, AFailedEvaluationStopsNeitherTheOthersNorTheLoadsWork) {
  auto& window = main_window();
  probe.fail_operation("eval", "the page is gone");
  // Counts the attempts in the window's call list, since a failing evaluation is still recorded
  // there as a call.
  const auto evals = [&] {
    return std::count(window.calls.begin(), window.calls.end(), std::string("eval"));
  };
  const auto before = evals();
  probe.page_load("main", fw::PageLoadEvent::Phase::started, "https://www.icloud.com.cn/photos/");
  // One attempt for each of the three page scripts; the finished event adds three more, which
  // makes six.
  EXPECT_EQ(evals(), before + 3);
  probe.page_load("main", fw::PageLoadEvent::Phase::finished, "https://www.icloud.com.cn/photos/");
  EXPECT_EQ(evals(), before + 6) << "each text is tried although the one before failed";
  EXPECT_EQ(stored_region(), "www.icloud.com.cn");
  EXPECT_EQ(home_url_via_refresh(), "https://www.icloud.com.cn/photos");
}

TEST_F(PageHandlers, DownloadsGoToTheDownloadsFolderUnderAFreeName) {
  const auto downloads = root / "Downloads";
  std::filesystem::create_directories(downloads);
  // Occupies the plain name before the first download, so the first free one is "IMG_0001
  // (1).JPG".
  write_file(downloads / "IMG_0001.JPG", "the user's own photo");
  fw::DownloadEvent first;
  first.url = "https://cvws.icloud-content.com/B/IMG_0001.JPG";
  // The proposed folder is dropped: the handler overwrites destination in the event with a path in
  // the downloads folder.
  first.destination = "/elsewhere/IMG_0001.JPG";
  ASSERT_TRUE(probe.download("main", first));
  EXPECT_EQ(first.destination, downloads / "IMG_0001 (1).JPG");
  // The copy carries the destination already chosen for the first download, so it is set back to
  // the original proposal. The test itself writes no "IMG_0001 (1).JPG", so that name has to count
  // as taken once it has been handed out.
  fw::DownloadEvent second = first;
  second.destination = "/elsewhere/IMG_0001.JPG";
  ASSERT_TRUE(probe.download("main", second));
  EXPECT_EQ(second.destination, downloads / "IMG_0001 (2).JPG") << "the first name is taken";
  EXPECT_EQ(read_file(downloads / "IMG_0001.JPG"), "the user's own photo");
}

}  // namespace
}  // namespace startup_test
