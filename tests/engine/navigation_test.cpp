// How navigations and new-window wishes of a real page reach the handlers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "tests/engine/engine_world.h"

namespace {

using namespace std::chrono_literals;

// Handlers add lines while the test body reads them from another thread, so the lines are reached
// through the locked methods.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Returns a copy, so a caller can search, compare or print it without holding the lock while
  // handlers go on adding.
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // Takes no lock of its own: copy() locks, and std::mutex must not be locked twice by one thread.
  bool has(const std::string& line) {
    auto all = copy();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
};

std::string path_of(const std::string& url) {
  auto scheme = url.find("://");
  auto slash = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
  return slash == std::string::npos ? url : url.substr(slash);
}

// Plain toplevel windows, as a second web view would get (not tooltips).
int application_windows() {
  GList* list = gtk_window_list_toplevels();
  int count = 0;
  // Compares the exact type rather than using GTK_IS_WINDOW, which would also accept subclasses
  // such as dialogs.
  for (GList* item = list; item; item = item->next)
    if (G_OBJECT_TYPE(item->data) == GTK_TYPE_WINDOW) ++count;
  g_list_free(list);
  return count;
}

// Counts on the main thread on behalf of the test body, which runs elsewhere. If no answer comes
// within five seconds the result is -1, which no real count can equal, so a comparison with an
// earlier count fails.
int toplevel_windows(fw::AppHandle app) {
  auto count = std::make_shared<std::promise<int>>();
  auto answer = count->get_future();
  (void)app.post([count] {
    count->set_value(application_windows());
  });
  return answer.wait_for(5s) == std::future_status::ready ? answer.get() : -1;
}

TEST(EngineNavigation, LinksAndScriptsAskingForWindowsReachTheNewWindowHandler) {
  engine::TestServer server;
  // The page asks in both ways once it has loaded: window.open from a script, then a click on a
  // link whose target is a new window. The two requests may reach the handler in either order, so
  // the test waits for both lines and does not compare a sequence.
  server.route("/", engine::page("<a id=link target=_blank href='/by-link'>link</a>"
                             "<script>addEventListener('load', () => {"
                             "  window.open('/by-script');"
                             "  document.getElementById('link').click(); });</script>"));
  Log log;
  int toplevels_before = -1;
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto options = engine::window_options("main");
        options.on_new_window = [&](const fw::NavigationRequest& request) {
          log.add("new window " + path_of(request.url));
          return fw::NewWindowResponse::deny;
        };
        auto window = app.create_window(std::move(options));
        if (!window) return std::move(window).take_error();
        // Counted after the main window exists, so the baseline includes it. An equal count at the
        // end means that neither request added a plain toplevel window.
        toplevels_before = application_windows();
        return window.value().navigate(server.url("/"));
      },
      [&](fw::AppHandle app) {
        EXPECT_TRUE(engine::wait_until([&] {
          return log.has("new window /by-script") && log.has("new window /by-link");
        })) << "heard: " << testing::PrintToString(log.copy());
        std::this_thread::sleep_for(500ms);  // a second view would have appeared by now
        EXPECT_EQ(app.windows().size(), 1u);
        EXPECT_EQ(toplevel_windows(app), toplevels_before);
        // Denying has to stop the load as well as the window: neither address may reach the
        // server, not even through the view that is already open.
        EXPECT_FALSE(server.was_requested("/by-script"));
        EXPECT_FALSE(server.was_requested("/by-link"));
      });
  EXPECT_EQ(code, 0);
}

TEST(EngineNavigation, FramesNavigationsAreToldApartFromThePages) {
  engine::TestServer server;
  server.route("/", engine::page("<p>top</p><iframe src='/frame'></iframe>"));
  // The frame sends itself on 100 ms after its script runs, so its first page and its second page
  // are two separate navigations, both made inside the frame.
  server.route("/frame", engine::page("<script>setTimeout(() => "
                                  "{ location.href = '/frame-moved'; }, 100);</script>"));
  server.route("/frame-moved", engine::page("moved"));
  server.route("/next", engine::page("next"));
  server.route("/stopped", engine::page("must not load"));
  // The handlers capture these locals by reference. They are declared before run_app and so
  // outlive the whole run, as anything a handler touches must.
  Log log;
  std::vector<std::string> loads;
  std::mutex loads_mutex;
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto options = engine::window_options("main");
        options.on_navigation = [&](const fw::NavigationRequest& request) {
          // Logged before the decision is made, so the cancelled address appears in the log too.
          // Its absence from the loads is what shows that the cancel worked.
          log.add(std::string(request.main_frame ? "page " : "frame ") + path_of(request.url));
          return path_of(request.url) == "/stopped" ? fw::NavigationDecision::cancel
                                                    : fw::NavigationDecision::allow;
        };
        options.on_page_load = [&](fw::AppHandle&, fw::Window&, const fw::PageLoadEvent& event) {
          std::lock_guard lock(loads_mutex);
          loads.push_back(std::string(event.phase == fw::PageLoadEvent::Phase::started ? "started "
                                                                                       : "finished ") +
                          path_of(event.url));
        };
        auto window = app.create_window(std::move(options));
        if (!window) return std::move(window).take_error();
        return window.value().navigate(server.url("/"));
      },
      [&](fw::AppHandle app) {
        // The page is not sent on until its frame has moved. A navigation of the page would
        // discard the frame, perhaps before its 100 ms timer had fired. A failing ASSERT here
        // returns from this lambda only, and the exit code is still checked after run_app.
        ASSERT_TRUE(engine::wait_until([&] { return log.has("frame /frame-moved"); }))
            << testing::PrintToString(log.copy());
        auto window = app.window("main");
        ASSERT_TRUE(window);
        ASSERT_TRUE(window->eval("location.href = '/stopped'"));
        // Waits until the handler has been asked about the first address. A second assignment to
        // location.href could otherwise replace the first while it was still pending, and "page
        // /stopped" would never be logged.
        ASSERT_TRUE(engine::wait_until([&] { return log.has("page /stopped"); }))
            << testing::PrintToString(log.copy());
        ASSERT_TRUE(window->eval("location.href = '/next'"));
        ASSERT_TRUE(engine::wait_until([&] {
          std::lock_guard lock(loads_mutex);
          return !loads.empty() && loads.back() == "finished /next";
        }));
        // Compares the whole sequence, so a navigation told twice, out of order or with the wrong
        // prefix fails, as does one that is missing.
        EXPECT_EQ(log.copy(), (std::vector<std::string>{"page /", "frame /frame",
                                                       "frame /frame-moved", "page /stopped",
                                                       "page /next"}));
        std::lock_guard lock(loads_mutex);
        // Load events belong to the page alone: the frame's two loads are absent, and so is the
        // cancelled address, which never even started.
        EXPECT_EQ(loads, (std::vector<std::string>{"started /", "finished /", "started /next",
                                                   "finished /next"}));
        auto url = window->url();
        EXPECT_TRUE(url && path_of(url.value()) == "/next");
      });
  EXPECT_EQ(code, 0);
}

// The window starts on a page of its own and the program at once sends it
// elsewhere, before the engine has even begun the first page: that page never
// shows, and the program's navigation is the page's, not a frame's.
TEST(EngineNavigation, TheProgramsNavigationReplacesAPageNotYetStarted) {
  engine::TestServer server;
  server.route("/", engine::page("<p>home</p>"));
  Log log;
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto options = engine::window_options("main");
        // Gives the window a first page, which the navigate call below overrides within the same
        // setup step, before the setup has returned to the engine.
        options.page = "index.html";
        options.on_navigation = [&](const fw::NavigationRequest& request) {
          log.add(std::string(request.main_frame ? "page " : "frame ") + path_of(request.url));
          return fw::NavigationDecision::allow;
        };
        auto window = app.create_window(std::move(options));
        if (!window) return std::move(window).take_error();
        return window.value().navigate(server.url("/"));
      },
      [&](fw::AppHandle) {
        ASSERT_TRUE(engine::wait_until([&] { return log.has("page /"); })) << testing::PrintToString(log.copy());
        std::this_thread::sleep_for(500ms);  // a late word about the first page would have come by now
        // A single line rules out two mistakes at once: a report of index.html, and the program's
        // navigation being told a second time or as a frame's.
        EXPECT_EQ(log.copy(), std::vector<std::string>{"page /"});
      });
  EXPECT_EQ(code, 0);
}

// The page asks for another page and keeps the engine busy for longer than
// the wait for a frame to show: the navigation is still the page's, told
// once, and a refused address is never sent at all.
TEST(EngineNavigation, ASlowPagesNavigationIsThePagesAndARefusedOneIsNeverSent) {
  engine::TestServer server;
  server.route("/", engine::page("<p>home</p>"));
  server.route("/next", engine::page("<p>next</p>"));
  server.route("/refused", engine::page("must not be asked for"));
  Log log;
  // Kept apart from the log so that waiting for a finished load adds no lines to the sequence
  // compared at the end.
  Log loaded;
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto options = engine::window_options("main");
        options.on_page_load = [&](fw::AppHandle&, fw::Window&, const fw::PageLoadEvent& event) {
          if (event.phase == fw::PageLoadEvent::Phase::finished) loaded.add(path_of(event.url));
        };
        // This gate is asked about other addresses as well, so it logs only the one it refuses. A
        // refused address must not go on to on_navigation, where it would add a "page /refused"
        // line.
        options.refuse_navigation = [&](const fw::NavigationRequest& request) {
          const bool refused = path_of(request.url) == "/refused";
          if (refused) log.add("refused " + path_of(request.url));
          return refused;
        };
        options.on_navigation = [&](const fw::NavigationRequest& request) {
          log.add(std::string(request.main_frame ? "page " : "frame ") + path_of(request.url));
          return fw::NavigationDecision::allow;
        };
        auto window = app.create_window(std::move(options));
        if (!window) return std::move(window).take_error();
        return window.value().navigate(server.url("/"));
      },
      [&](fw::AppHandle app) {
        // A script run before the home page has committed would run in the
        // page before it, and the home page's commit would cancel its navigation.
        ASSERT_TRUE(engine::wait_until([&] { return loaded.has("/"); }, 30s)) << testing::PrintToString(log.copy());
        auto window = app.window("main");
        ASSERT_TRUE(window);
        ASSERT_TRUE(window->eval("location.href = '/refused';"));
        ASSERT_TRUE(engine::wait_until([&] { return log.has("refused /refused"); }, 30s))
            << testing::PrintToString(log.copy());
        // Assigning location.href only schedules the navigation, and the script runs on. The loop
        // then holds the page's thread for 900 ms, so the engine must classify the navigation
        // while the page cannot respond.
        ASSERT_TRUE(window->eval("location.href = '/next';"
                                 "const start = performance.now();"
                                 "while (performance.now() - start < 900) {}"));
        // Waits for the server rather than the log, since the request goes out only after the
        // handler has allowed it. The pause that follows leaves time for a second, late report of
        // the same navigation.
        ASSERT_TRUE(engine::wait_until([&] { return server.was_requested("/next"); }, 30s));
        std::this_thread::sleep_for(500ms);
        // The exact list catches "/next" being reported as a frame's or reported twice, and
        // "/refused" reaching the second handler.
        EXPECT_EQ(log.copy(), (std::vector<std::string>{"page /", "refused /refused", "page /next"}));
        EXPECT_FALSE(server.was_requested("/refused"));
      });
  EXPECT_EQ(code, 0);
}

TEST(EngineNavigation, TheServiceSeesTheWindowsUserAgent) {
  engine::TestServer server;
  server.route("/", engine::page("<img src='/pixel'>"));
  const std::string agent = "Mozilla/5.0 (Macintosh) Safari/605.1.15 engine-test";
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto options = engine::window_options("main");
        options.user_agent = agent;
        auto window = app.create_window(std::move(options));
        if (!window) return std::move(window).take_error();
        return window.value().navigate(server.url("/"));
      },
      [&](fw::AppHandle) {
        // The image is named by the home page, so once it has been requested the request for "/"
        // has been recorded too, and both headers can be read.
        ASSERT_TRUE(engine::wait_until([&] { return server.was_requested("/pixel"); }));
        EXPECT_EQ(server.header_of("/", "User-Agent"), agent);
        // The agent must hold for what a page pulls in as well as for the page itself, hence the
        // check on the image request.
        EXPECT_EQ(server.header_of("/pixel", "User-Agent"), agent);
      });
  EXPECT_EQ(code, 0);
}

}  // namespace
