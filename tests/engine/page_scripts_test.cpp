// The page scripts in the real engine: the fonts the page's text gets, the
// title bar and its buttons, the service toolbar hidden but kept, the
// embedded frame dressed without a bar, and one press acting once on the
// title bar's own channel, out of the page's reach.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/engine/engine_world.h"
#include "webhost/page_handlers.h"
#include "webhost/page_scripts.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The service's page as far as the scripts care: its toolbar, a pane sized
// 100vh inline (not a direct child of the body), and an embedded frame.
const std::string service_markup =
    "<!doctype html><html><head><title>service</title></head><body>"
    "<header class='cloudos-toolbar app'><div class='toolbar-view'><button>Photos</button></div>"
    "</header>"
    "<div class='cloudos-toolbar-view'><div class='toolbar-view'>tools</div></div>"
    "<div id='pane'><div id='tall' style='height:100vh'><p>tall</p></div></div>"
    "<iframe id='frame' src='/frame'></iframe>";

// Reads what the scripts made of the page, once it and its frame are loaded,
// and posts it to /report.
const std::string reporter = R"(<script>
function styles(doc, id) {
  return doc.querySelectorAll('#' + id).length;
}
// The families the font stylesheet stands in for, and what the text is set in.
function fonts(doc) {
  const sheet = doc.getElementById('icloud-win-font-fix');
  return {
    faces: sheet ? Array.from(sheet.sheet.cssRules).filter(rule => rule.type === CSSRule.FONT_FACE_RULE)
      .map(rule => [rule.style.getPropertyValue('font-family').replace(/"/g, ''),
                    rule.style.getPropertyValue('src')]) : [],
    text: doc.defaultView.getComputedStyle(doc.querySelector('p, input')).fontFamily,
  };
}
function report() {
  const frame = document.getElementById('frame').contentDocument;
  const bar = document.getElementById('icloud-win-chrome');
  const toolbar = document.querySelector('.cloudos-toolbar-view');
  const toolbarStyle = getComputedStyle(toolbar);
  const drag = bar && bar.querySelector(':scope > .icloud-win-chrome-drag');
  const seen = {
    font: styles(document, 'icloud-win-font-fix'),
    fonts: fonts(document),
    toolbar: styles(document, 'icloud-win-toolbar-hide'),
    chrome: styles(document, 'icloud-win-chrome-style'),
    bars: document.querySelectorAll('#icloud-win-chrome').length,
    barOnHtml: !!bar && bar.parentNode === document.documentElement,
    barRole: bar && bar.getAttribute('role'),
    barLabel: bar && bar.getAttribute('aria-label'),
    barHeight: bar && bar.getBoundingClientRect().height,
    dragHidden: drag && drag.getAttribute('aria-hidden'),
    hostShown: drag ? Array.from(bar.querySelectorAll('.icloud-win-chrome-host'))
      .map(label => [label.parentNode === drag, label.textContent]) : [],
    buttons: bar ? Array.from(bar.querySelectorAll(':scope > .icloud-win-chrome-controls > button'))
      .map(b => [b.getAttribute('data-action'), b.className, b.title, b.getAttribute('aria-label'),
                 b.type, b.querySelector('svg').getAttribute('viewBox'),
                 b.querySelector('svg').getAttribute('fill')]) : [],
    toolbarConnected: toolbar.isConnected,
    toolbarVisibility: toolbarStyle.visibility,
    toolbarPosition: toolbarStyle.position,
    toolbarHeight: toolbar.getBoundingClientRect().height,
    toolbarFullWidth: toolbar.getBoundingClientRect().width === document.body.clientWidth,
    tallHeight: document.getElementById('tall').getBoundingClientRect().height,
    innerHeight: innerHeight,
    frameFont: styles(frame, 'icloud-win-font-fix'),
    frameFonts: fonts(frame),
    frameToolbar: styles(frame, 'icloud-win-toolbar-hide'),
    frameChrome: styles(frame, 'icloud-win-chrome-style'),
    frameBars: frame.querySelectorAll('#icloud-win-chrome').length,
  };
  fetch('/report', {method: 'POST', body: JSON.stringify(seen)});
}
addEventListener('load', () => setTimeout(report, 300));
</script></body></html>)";

// The page's own scripts trying to press: events of their making, the
// channel called from the page's world, and the title bar's old address.
const std::string presser = R"(<script>
function press(selector, button) {
  const target = document.querySelector(selector);
  target.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true, cancelable: true, button}));
  target.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button}));
}
const minimize = '#icloud-win-chrome [data-action=minimize]';
const steps = [
  [0, () => press(minimize, 0)],
  [100, () => press(minimize, 0)],                                   // within 250 ms: ignored
  [400, () => press('#icloud-win-chrome [data-action=maximize] path', 0)],  // on the icon
  [700, () => press('#icloud-win-chrome [data-action=close]', 2)],   // secondary button
  [800, () => press('#icloud-win-chrome [data-action=refresh]', 1)], // middle button
  [900, () => {
    try { window.webkit.messageHandlers.windowChrome.postMessage('close'); } catch (error) {}
  }],
  [1000, () => { location.href = '/__icloud_win_chrome__/close'; }],
  // What the page's world sees of the channel: nothing.
  [1300, () => fetch('/pressed-' + typeof (window.webkit && window.webkit.messageHandlers &&
                                           window.webkit.messageHandlers.windowChrome))],
];
addEventListener('load', () => setTimeout(() => {
  for (const [delay, step] of steps) setTimeout(step, delay);
}, 300));
</script></body></html>)";

// The chrome navigations a window was asked about, each as "page {url}" or
// "frame {url}", and the presses its channel heard.
struct ChromeNavigations {
  // Guards both lists, since the callbacks that fill them and the scenario that reads them run on
  // different threads.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> presses;
  // The returned function keeps a pointer to this object, so the object has to outlive the window
  // that calls it. The tests declare it before they call run_app().
  std::function<void(const fw::NavigationRequest&)> recorder() {
    return [this](const fw::NavigationRequest& request) {
      // Ordinary loads such as / and /frame are left out, so an empty list means that no chrome
      // address was asked about, not that nothing was loaded.
      if (request.url.find("/__icloud_win_chrome__/") == std::string::npos) return;
      std::lock_guard lock(mutex);
      lines.push_back((request.main_frame ? "page " : "frame ") + request.url);
    };
  }
  // Keeps repeats and the order of arrival: a press that acted twice gives two entries, where one
  // press gives {"minimize"}.
  void pressed(const fw::ScriptMessage& message) {
    std::lock_guard lock(mutex);
    presses.push_back(message.text);
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // A copy shows only what has arrived so far, so a test that expects no further press has to
  // pause before it calls this.
  std::vector<std::string> copy_presses() {
    std::lock_guard lock(mutex);
    return presses;
  }
};

// Sets a window up with the page scripts, their channel and two barriers for chrome addresses: the
// gate in refuse_navigation and the decision in on_navigation. The callbacks hold `heard` by
// reference, so it must live until the application has ended.
fw::WindowOptions dressed_window(ChromeNavigations& heard) {
  auto options = engine::window_options("main");
  options.init_scripts = webhost::page_init_scripts();
  options.refuse_navigation = webhost::chrome_address_gate();
  // The channel belongs to the named script world. The page's own scripts run in a different one,
  // and the press test checks that they find no such handler there.
  options.script_channel = fw::ScriptChannel{webhost::window_chrome_channel, webhost::window_chrome_world};
  options.on_script_message = [&heard](const fw::ScriptMessage& message) { heard.pressed(message); };
  // The scripts are evaluated here in addition to being init scripts, so one document can see them
  // more than once. The expected counts of one stylesheet and one bar hold only if a repeat adds
  // nothing.
  options.on_page_load = [](fw::AppHandle&, fw::Window& window, const fw::PageLoadEvent&) {
    webhost::evaluate_page_scripts(window);
  };
  // The recorder runs before the decision, so a cancelled request is on the list as well.
  options.on_navigation = [recorder = heard.recorder()](const fw::NavigationRequest& request) {
    recorder(request);
    // The chrome path is looked for anywhere in the URL: /__icloud_win_chrome__/close is
    // cancelled, /press?view=all#top is allowed.
    return request.url.find("/__icloud_win_chrome__/") == std::string::npos
               ? fw::NavigationDecision::allow
               : fw::NavigationDecision::cancel;
  };
  return options;
}

// The page measures itself: its script reads elements and computed styles after the load and posts
// them as JSON to /report. The scenario waits for that post and compares the values, so a script
// error in the reporter shows up as a wait that runs out.
TEST(EnginePageScripts, TheServicePageAndItsFrameAreDressedAsTheWindowNeeds) {
  engine::TestServer server;
  // The markup leaves the body open and the reporter closes it, so the two strings form a whole
  // page only in this order.
  server.route("/", engine::page(service_markup + reporter));
  // This page has no paragraph, so the reporter's selector 'p, input' measures the font of the
  // input instead. It comes from the same server as the outer page, which is what lets the
  // reporter read the frame's document.
  server.route("/frame", engine::page("<!doctype html><html><head></head><body>"
                                      "<form><input name=account></form></body></html>"));
  server.route("/report", engine::page(""));
  // The window's callbacks need an object to report to, though this test checks none of what it
  // hears.
  ChromeNavigations unheard;
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto window = app.create_window(dressed_window(unheard));
        if (!window) return std::move(window).take_error();
        // The navigation's status is the result of the set-up, so if it fails, run_app() does not
        // start the scenario thread.
        return window.value().navigate(server.url("/"));
      },
      [&](fw::AppHandle) {
        // The server stores path and body under one lock, so once /report is listed its body is
        // there too. A failed ASSERT leaves only this lambda; the run then ends normally and the
        // test still counts as failed.
        ASSERT_TRUE(engine::wait_until([&] { return server.was_requested("/report"); }));
        // With exceptions turned off, bad JSON gives a discarded value, which the next check
        // reports together with the text. An exception would escape the scenario's thread and end
        // the whole test program.
        const json seen = json::parse(server.body_of("/report"), nullptr, false);
        ASSERT_TRUE(seen.is_object()) << server.body_of("/report");
        // Each stylesheet once; the service's system and emoji fonts stand
        // for ones this desktop has, and its text is set in Cantarell.
        EXPECT_EQ(seen["font"], 1);
        EXPECT_EQ(seen["toolbar"], 1);
        EXPECT_EQ(seen["chrome"], 1);
        // Takes what the reporter's fonts() returned, for the page or for the frame. Each face is
        // a pair of the family, without its quotes, and the src value.
        const auto expect_fonts = [](const json& fonts, const char* where) {
          std::map<std::string, std::string> faces;  // family: the local fonts standing in for it
          for (const auto& face : fonts["faces"]) faces[face[0].get<std::string>()] = face[1].get<std::string>();
          // rfind(text, 0) can match only at the start, so Cantarell has to be the first source
          // while others may follow it. A family that the stylesheet lacks reads as an empty
          // string from the map and fails the comparison.
          for (const char* family : {"-apple-system", "BlinkMacSystemFont", "SF Pro Text", "Helvetica Neue"})
            EXPECT_EQ(faces[family].rfind("local(\"Cantarell\")", 0), 0u) << where << ": " << family;
          EXPECT_EQ(faces["Apple Color Emoji"].rfind("local(\"Noto Color Emoji\")", 0), 0u) << where;
          EXPECT_EQ(fonts["text"].get<std::string>().rfind("Cantarell", 0), 0u) << where << ": " << fonts["text"];
        };
        expect_fonts(seen["fonts"], "page");

        EXPECT_EQ(seen["bars"], 1);
        EXPECT_EQ(seen["barOnHtml"], true) << "outside the transformed body";
        EXPECT_EQ(seen["barRole"], "banner");
        EXPECT_EQ(seen["barLabel"], "Window");
        // In CSS pixels; the check of the 100vh pane below subtracts the same 28.
        EXPECT_EQ(seen["barHeight"], 28);
        EXPECT_EQ(seen["dragHidden"], "true");
        // The test server is no host of the service: the bar names it, in
        // its drag area, since the window has no address bar.
        EXPECT_EQ(seen["hostShown"], json::array({{true, "127.0.0.1"}}));
        // A row for each button, in document order: action, class, title, aria-label, type, then
        // the icon's viewBox and fill. The arrays are compared whole, so a missing, added or moved
        // button fails as well.
        const json buttons = json::array(
            {{"refresh", "icloud-win-chrome-btn icloud-win-chrome-btn--refresh", "Refresh", "Refresh",
              "button", "0 0 24 24", "currentColor"},
             {"minimize", "icloud-win-chrome-btn", "Minimize", "Minimize", "button", "0 0 10 10",
              "currentColor"},
             {"maximize", "icloud-win-chrome-btn", "Maximize", "Maximize", "button", "0 0 10 10",
              "currentColor"},
             {"close", "icloud-win-chrome-btn icloud-win-chrome-btn--close", "Close", "Close", "button",
              "0 0 10 10", "currentColor"}});
        EXPECT_EQ(seen["buttons"], buttons);

        EXPECT_EQ(seen["toolbarConnected"], true) << "hidden, never removed";
        EXPECT_EQ(seen["toolbarVisibility"], "hidden");
        EXPECT_EQ(seen["toolbarPosition"], "absolute");
        // Absolute position and no height mean that the hidden toolbar takes no room from the
        // page, while its full width can still be measured.
        EXPECT_EQ(seen["toolbarHeight"], 0);
        EXPECT_EQ(seen["toolbarFullWidth"], true) << "the service measures its width";
        // If the viewport is 600 high, the pane has to measure 572. Its 100vh is set inline and it
        // is not a direct child of the body, so a rule for the body's children alone would not
        // shorten it.
        EXPECT_EQ(seen["tallHeight"], seen["innerHeight"].get<double>() - 28)
            << "a 100vh pane leaves room for the bar";

        // The frame's values are in the same report. They can be read there because a page's load
        // event waits for its frames, and the reporter starts after that event.
        EXPECT_EQ(seen["frameFont"], 1);
        expect_fonts(seen["frameFonts"], "sign-in frame");
        EXPECT_EQ(seen["frameToolbar"], 1);
        EXPECT_EQ(seen["frameChrome"], 0) << "no title bar inside the sign-in frame";
        EXPECT_EQ(seen["frameBars"], 0);
      });
  // Code 0 says that the scenario returned in time. Failed expectations inside it are recorded on
  // their own and do not change the code.
  EXPECT_EQ(code, 0);
}

// The page sends made-up pointer and click events to the buttons, posts to the channel and moves
// to a chrome address. Its last step is a request whose path tells what it can see of the channel,
// and that request also tells the scenario that the steps are over.
TEST(EnginePageScripts, ThePagesOwnScriptsCannotPress) {
  engine::TestServer server;
  server.route("/press", engine::page(service_markup + presser));
  server.route("/frame", engine::page("<p>frame</p>"));
  ChromeNavigations heard;
  // Accepts whatever type name follows the prefix, so that a wrong one ends the wait at once and
  // is caught by the exact check below. These paths have no route, but the server lists a request
  // before it answers 404.
  const auto pressed = [&] {
    for (const auto& [path, dest] : server.requests())
      if (path.starts_with("/pressed-")) return true;
    return false;
  };
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto window = app.create_window(dressed_window(heard));
        if (!window) return std::move(window).take_error();
        // The server looks up the path alone, so the query and the fragment still lead to the
        // /press route.
        return window.value().navigate(server.url("/press?view=all#top"));
      },
      [&](fw::AppHandle) {
        ASSERT_TRUE(engine::wait_until(pressed));
        std::this_thread::sleep_for(300ms);  // a late press would have arrived by now
        // The steps include primary button events on minimise and maximise, so an empty list shows
        // that made-up events are ignored even with the right button.
        EXPECT_EQ(heard.copy_presses(), std::vector<std::string>{});
        // An entry here would mean that the address had passed the gate and was stopped only by
        // the navigation callback. The check after it looks one stage further, at what reached the
        // server.
        EXPECT_EQ(heard.copy(), std::vector<std::string>{}) << "refused before any frame was asked";
        EXPECT_FALSE(server.was_requested("/__icloud_win_chrome__/close"));
        EXPECT_TRUE(server.was_requested("/pressed-undefined"));
      });
  EXPECT_EQ(code, 0);
}

// Where the minimise button is, in the page (= the window's client area).
const std::string locator = R"(<script>
addEventListener('load', () => setTimeout(() => {
  const box = document.querySelector('#icloud-win-chrome [data-action=minimize]').getBoundingClientRect();
  fetch('/where', {method: 'POST',
                   body: JSON.stringify({x: Math.round(box.left + box.width / 2),
                                         y: Math.round(box.top + box.height / 2)})});
}, 300));
</script></body></html>)";

// A page that keeps the engine busy for 300 ms after each press, before the
// title bar's own listeners run and again before the click.
const std::string busy_page = R"(<script>
function busy() { const start = performance.now(); while (performance.now() - start < 300) {} }
addEventListener('pointerdown', busy, true);
addEventListener('mousedown', busy, true);
addEventListener('mouseup', busy, true);
</script>)";

// Real pointer presses on the minimise button, as xdotool makes them: each
// pattern acts exactly once on the channel, and nothing of it is sent.
TEST(EnginePageScripts, PointerPressesActOnceHoweverBusyThePage) {
  // On the busy page, the mousedown and mouseup listeners take 300 ms each, so the click follows
  // the pointerdown by at least 600 ms, far beyond the 250 ms in which a repeat is ignored. In the
  // other case the second press comes after 100 ms, within that time.
  const struct {
    const char* name;
    std::string extra_markup;
    const char* clicks;
  } cases[] = {
      {"one press on a busy page", busy_page, "click 1"},
      {"two presses 100 ms apart", "", "click 1 sleep 0.1 click 1"},
  };
  // Server, listener and application are new in each round, so the presses and requests that are
  // checked belong to that case alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::TestServer server;
    // The locator has to come last because it closes the page; the extra markup is a script of its
    // own, or nothing.
    server.route("/", engine::page(service_markup + c.extra_markup + locator));
    server.route("/frame", engine::page("<p>frame</p>"));
    server.route("/where", engine::page(""));
    ChromeNavigations heard;
    const int code = engine::run_app(
        [&](fw::AppHandle& app) -> fw::Status {
          auto window = app.create_window(dressed_window(heard));
          if (!window) return std::move(window).take_error();
          return window.value().navigate(server.url("/"));
        },
        [&](fw::AppHandle) {
          // The pointer has no target until the page has measured the button, 300 ms after its
          // load, and posted the place.
          ASSERT_TRUE(engine::wait_until([&] { return server.was_requested("/where"); }));
          const json where = json::parse(server.body_of("/where"), nullptr, false);
          ASSERT_TRUE(where.is_object()) << server.body_of("/where");
          // Waits for a visible window with exactly the title that window_options() sets, so the
          // two must change together. For a button at 700, 14 the command ends in "mousemove
          // --window %1 700 14 sleep 0.3 click 1"; the sleep lets the pointer's arrival be handled
          // before the press.
          const std::string press = "xdotool search --sync --onlyvisible --name '^engine test$' "
                                    "mousemove --window %1 " + std::to_string(where["x"].get<int>()) +
                                    " " + std::to_string(where["y"].get<int>()) + " sleep 0.3 " +
                                    c.clicks;
          // Blocks only the scenario's thread, so the main loop goes on handling the window. A
          // result other than 0 means that the command did not run or failed, and then the press
          // checks would say nothing.
          ASSERT_EQ(std::system(press.c_str()), 0) << press;
          // The three busy listeners alone take 900 ms, so a shorter pause could end before the
          // click has been handled.
          std::this_thread::sleep_for(1500ms);  // a second action would have arrived by now
          // An empty list would mean a lost press, and two entries that the click or the second
          // press had acted again.
          EXPECT_EQ(heard.copy_presses(), std::vector<std::string>{"minimize"});
          EXPECT_EQ(heard.copy(), std::vector<std::string>{});
          // Covers every request the server saw, so it also catches one that was not a navigation
          // and therefore never came to on_navigation.
          for (const auto& [path, dest] : server.requests())
            EXPECT_EQ(path.find("/__icloud_win_chrome__/"), std::string::npos) << path;
        });
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
