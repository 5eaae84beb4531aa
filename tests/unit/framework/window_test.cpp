// Windows on the in-process runtime: lookup, operations from any thread,
// blocking engine calls, window and page events, faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/apply_cookies.h"
#include "framework/testing/test_runtime.h"

namespace {

using fw::AppHandle;
using fw::Window;
using fw::testing::Probe;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The domain is set even when the argument is empty; a test that needs a cookie without one has to
// reset the field itself.
fw::BrowserCookie cookie(std::string name, std::string value, std::string domain) {
  fw::BrowserCookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = "/";
  return c;
}

// Runs an application on the probe runtime. Members are destroyed in reverse order, so the
// application goes first, while the probe and the log that its handlers write to still exist.
struct Fixture : ::testing::Test {
  Probe probe;
  std::vector<std::string> log;
  std::optional<fw::Application> application;

  // Takes the builder by value, so a test adds its event hooks first and then moves the builder
  // in. Call it before create, which needs the handle returned here.
  AppHandle start(fw::Builder builder = {}) {
    auto built = builder.build(fw::AppContext{}, probe.runtime(), {});
    EXPECT_TRUE(built.ok());
    application.emplace(std::move(built).value());
    probe.start();
    return application->handle();
  }

  Window create(AppHandle& app, fw::WindowOptions options) {
    auto window = app.create_window(std::move(options));
    EXPECT_TRUE(window.ok()) << window.error();
    return window.value();
  }

  // Windows start hidden, so a later visible state can only come from the call under test.
  static fw::WindowOptions options(std::string label) {
    fw::WindowOptions o;
    o.label = std::move(label);
    o.page = "index.html";
    o.visible = false;
    return o;
  }

  // Runs `call` on a worker and serves the main thread until it answers.
  template <class F>
  auto from_worker(F call) {
    // The call runs on a thread of its own while this one keeps serving the loop. Waiting in get()
    // straight away would block the main thread that the worker's call needs for its answer.
    // Captures by reference stay valid, because this function does not return before the call has
    // ended.
    auto answer = std::async(std::launch::async, call);
    // A zero timeout only asks whether the answer is there; the waiting is done in wait_and_run,
    // where posted calls can run.
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      probe.wait_and_run(50);
    return answer.get();
  }
};

TEST_F(Fixture, WindowsAreFoundByLabelInCreationOrder) {
  auto app = start();
  create(app, options("main"));
  create(app, options("about"));
  ASSERT_TRUE(app.window("main").has_value());
  EXPECT_EQ(app.window("main")->label(), "main");
  EXPECT_FALSE(app.window("missing").has_value());
  std::vector<std::string> labels;
  for (auto& w : app.windows()) labels.push_back(w.label());
  EXPECT_THAT(labels, ElementsAre("main", "about"));

  // A label in use is refused with an error, and the first window keeps it. Once that window is
  // destroyed the label is free again, as a later test shows.
  auto again = app.create_window(options("main"));
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error(), HasSubstr("create_window: "));
}

TEST_F(Fixture, CreationFailsOffTheMainThreadAndWhenTheRuntimeFails) {
  auto app = start();
  // The main thread blocks in get() without serving the loop, so the refusal has to come on the
  // worker itself, with nothing posted.
  auto off_main = std::async(std::launch::async, [&] { return app.create_window(options("w")); }).get();
  ASSERT_FALSE(off_main.ok());
  EXPECT_EQ(off_main.error(), "create_window: not on the main thread");
  probe.fail_operation("create_window", "no display");
  auto failed = app.create_window(options("w"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "create_window: no display");
  // A creation that failed in the runtime must not leave its label registered.
  EXPECT_FALSE(app.window("w").has_value());
}

// One window operation: its name for failure messages, the call itself, and a check of the state
// the probe keeps for the window afterwards.
struct OperationCase {
  const char* name;
  std::function<fw::Status(Window&)> call;
  std::function<bool(const fw::testing::WindowState&)> holds;
};

TEST_F(Fixture, OperationsChangeTheWindowOnTheMainThreadAndFromWorkers) {
  const std::vector<OperationCase> cases = {
      {"show", [](Window& w) { return w.show(); }, [](auto& s) { return s.visible; }},
      {"hide", [](Window& w) { return w.hide(); }, [](auto& s) { return !s.visible; }},
      {"minimize", [](Window& w) { return w.minimize(); }, [](auto& s) { return s.minimized; }},
      {"unminimize", [](Window& w) { return w.unminimize(); }, [](auto& s) { return !s.minimized; }},
      {"maximize", [](Window& w) { return w.maximize(); }, [](auto& s) { return s.maximized; }},
      {"unmaximize", [](Window& w) { return w.unmaximize(); }, [](auto& s) { return !s.maximized; }},
      {"set_always_on_top", [](Window& w) { return w.set_always_on_top(true); },
       [](auto& s) { return s.always_on_top; }},
      {"set_decorations", [](Window& w) { return w.set_decorations(false); },
       [](auto& s) { return !s.decorations; }},
      {"set_shadow", [](Window& w) { return w.set_shadow(false); }, [](auto& s) { return !s.shadow; }},
      {"set_background_color", [](Window& w) { return w.set_background_color({1, 2, 3, 4}); },
       [](auto& s) { return s.background && s.background->green == 2; }},
      {"set_page_background_color",
       [](Window& w) { return w.set_page_background_color({255, 255, 255, 255}); },
       [](auto& s) { return s.page_background && s.page_background->red == 255; }},
      {"set_native_opacity", [](Window& w) { return w.set_native_opacity(0.5); },
       [](auto& s) { return s.opacity == 0.5; }},
      {"eval", [](Window& w) { return w.eval("1+1"); },
       [](auto& s) { return s.evaluated == std::vector<std::string>{"1+1"}; }},
      {"navigate", [](Window& w) { return w.navigate("https://www.icloud.com/photos"); },
       [](auto& s) { return s.url == "https://www.icloud.com/photos"; }},
  };
  auto app = start();
  int n = 0;
  for (const auto& c : cases) {
    // Each operation runs once on the main thread and once from a worker, each time on a new
    // window, so state left by one run cannot satisfy the check of another. The first case uses w0
    // and w1; the 14 cases end at w27.
    for (bool worker : {false, true}) {
      const std::string label = "w" + std::to_string(n++);
      Window window = create(app, options(label));
      // On the main thread the call is made directly. From a worker it goes through from_worker,
      // which serves the loop meanwhile; a direct wait here would leave the worker without an
      // answer.
      fw::Status status = worker ? from_worker([&] { return c.call(window); }) : c.call(window);
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error();
      EXPECT_TRUE(c.holds(*probe.window(label))) << c.name << (worker ? " from a worker" : "");
    }
  }
}

// A poll asleep until the cookies change: the engine's report ends the wait,
// and so does the waker's own condition once it is made true and the
// waiters are woken. Nothing else does before the deadline.
TEST_F(Fixture, ACookieWaitEndsAtAChangeOrAtItsOwnConditionWhenWoken) {
  auto app = start();
  Window window = create(app, options("main"));
  // The deadline is an hour away and the checks below wait 30 seconds, so a wait that ends in time
  // was ended by a change or a wake, not by its deadline.
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  // The count is read before the worker starts. If the change is reported before the worker
  // reaches its wait, the count already differs from `seen`, and the change is not missed.
  const std::uint64_t seen = window.cookie_changes();

  auto changed = std::async(std::launch::async, [&] { return window.wait_for_cookie_change(seen, far); });
  probe.cookies_changed("main");
  ASSERT_EQ(changed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the change did not wake it";
  EXPECT_TRUE(changed.get());

  std::atomic<bool> wanted{false};
  // A fresh count, because the first change has already been counted; with the old one this wait
  // could end at once without its condition.
  const std::uint64_t now_seen = window.cookie_changes();
  auto woken = std::async(std::launch::async, [&] {
    return window.wait_for_cookie_change(now_seen, far, [&] { return wanted.load(); });
  });
  // The condition is made true before the waiters are woken. In the other order a waiter could
  // wake, find it still false and go back to sleep until the far deadline.
  wanted = true;
  window.wake_cookie_waiters();
  ASSERT_EQ(woken.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the waker did not wake it";
  EXPECT_TRUE(woken.get());

  // No change has come since `now_seen` was read and no condition is given, so only the 50 ms
  // deadline ends this wait, and the result is false.
  EXPECT_FALSE(window.wait_for_cookie_change(now_seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)))
      << "ended without a change";
}

TEST_F(Fixture, QueriesAnswerFromWorkers) {
  auto app = start();
  Window window = create(app, options("main"));
  ASSERT_TRUE(window.maximize().ok());
  // The window was maximized on the main thread and created hidden, so the workers must read true
  // and then false: the answers come from the window's state, not from a default.
  EXPECT_TRUE(from_worker([&] { return window.is_maximized(); }).value());
  EXPECT_FALSE(from_worker([&] { return window.is_visible(); }).value());
  EXPECT_EQ(from_worker([&] { return window.url(); }).value(), "lumenbox://localhost/index.html");
}

TEST_F(Fixture, InjectedFailuresComeBackAsErrors) {
  auto app = start();
  Window window = create(app, options("main"));
  // An injected fault comes back with the operation's name in front, "show: window manager gone",
  // and the state the probe keeps stays as it was.
  probe.fail_operation("show", "window manager gone");
  auto shown = window.show();
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), "show: window manager gone");
  EXPECT_FALSE(probe.window("main")->visible);

  probe.no_native_window(true);
  auto opacity = window.set_native_opacity(0.5);
  ASSERT_FALSE(opacity.ok());
  EXPECT_EQ(opacity.error(), "set_native_opacity: no native window");
  // The refused call must leave the opacity at its full 1.0, not at the 0.5 that was asked for.
  EXPECT_EQ(probe.window("main")->opacity, 1.0);
}

TEST_F(Fixture, WorkerCallFailsWhenItCannotBePosted) {
  auto app = start();
  Window window = create(app, options("main"));
  probe.refuse_posts(true);
  // get() blocks the main thread, which is possible here because the refused post fails on the
  // worker and nothing waits for the loop. The message carries both steps: the operation, then the
  // post.
  auto shown = std::async(std::launch::async, [&] { return window.show(); }).get();
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), "show: post: the main thread cannot be reached");
}

TEST_F(Fixture, WorkerWaitingWhenTheLoopEndsGetsAnError) {
  auto app = start();
  Window window = create(app, options("main"));
  auto shown = std::async(std::launch::async, [&] { return window.show(); });
  // Without this wait the exit could come before the worker has queued its call, and the test
  // would meet a different failure.
  ASSERT_TRUE(probe.wait_for_task());
  probe.request_exit(0);  // the loop ends with the call still queued
  ASSERT_EQ(probe.exit_code(), 0);
  // The loop no longer runs, so get() returns only because ending the loop answers the calls still
  // queued. Otherwise the worker, and with it this thread, would wait for good.
  auto status = shown.get();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "show: the event loop ended before the call ran");
  EXPECT_FALSE(probe.window("main")->visible);
}

TEST_F(Fixture, CookieCallsAreRefusedOnTheMainThreadAndServedForWorkers) {
  auto app = start();
  Window window = create(app, options("main"));
  probe.window("main")->cookies = {cookie("X-APPLE-WEBAUTH-TOKEN", "t", ".icloud.com"),
                                   cookie("other", "v", ".apple.com")};

  // These calls block until the main thread has served them, so from that thread they are refused
  // at once instead of waiting on themselves. The same calls succeed below through from_worker,
  // which keeps the loop served.
  auto on_main = window.cookies();
  ASSERT_FALSE(on_main.ok());
  EXPECT_EQ(on_main.error(), "cookies: called on the main thread");
  EXPECT_EQ(window.delete_cookie({}).error(), "delete_cookie: called on the main thread");
  EXPECT_EQ(window.clear_browsing_data().error(), "clear_browsing_data: called on the main thread");

  auto listed = from_worker([&] { return window.cookies(); });
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed.value().size(), 2u);
  EXPECT_EQ(listed.value()[0].name, "X-APPLE-WEBAUTH-TOKEN");

  // The value is empty while the stored cookie has "v", and it is deleted all the same: the value
  // takes no part in finding the cookie.
  fw::BrowserCookie other = cookie("other", "", ".apple.com");
  EXPECT_TRUE(from_worker([&] { return window.delete_cookie(other); }).ok());
  EXPECT_EQ(probe.window("main")->cookies.size(), 1u);
  EXPECT_TRUE(from_worker([&] { return window.clear_browsing_data(); }).ok());
  EXPECT_TRUE(probe.window("main")->cookies.empty());

  probe.fail_operation("cookies", "network process crashed");
  auto failed = from_worker([&] { return window.cookies(); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "cookies: network process crashed");
}

TEST_F(Fixture, CookieManagerClosureRunsOnTheMainThread) {
  auto app = start();
  Window window = create(app, options("main"));
  std::promise<std::string> reply;
  // From a worker the closure is only posted: get() returns while the loop stands still, and the
  // closure runs in run_pending below. That call also delivers the reply of add_or_update, so the
  // promise is set before its future is read.
  auto posted = std::async(std::launch::async, [&] {
    return window.with_cookie_manager([&](fw::Result<std::shared_ptr<fw::CookieManager>> manager) {
      if (!manager) return reply.set_value(manager.error());
      manager.value()->add_or_update(cookie("a", "1", ".icloud.com"), [&](fw::Status added) {
        reply.set_value(added.ok() && app.on_main_thread() ? "added" : added.error());
      });
    });
  }).get();
  ASSERT_TRUE(posted.ok());
  probe.run_pending();
  EXPECT_EQ(reply.get_future().get(), "added");
  EXPECT_EQ(probe.window("main")->cookies.size(), 1u);

  probe.fail_operation("cookie_manager", "unreachable");
  std::string seen;
  // On the main thread the closure has run by the time the call returns, so `seen` is read without
  // serving the loop. The call itself succeeds; the fault reaches the closure as its argument.
  ASSERT_TRUE(window.with_cookie_manager([&](auto manager) { seen = manager.error(); }).ok());
  EXPECT_EQ(seen, "cookie_manager: unreachable");
}

// The engine answers from the loop: applying a list replies once, later, with
// what was taken and what was refused, in list order.
TEST_F(Fixture, ApplyingCookiesRepliesOnceFromTheLoop) {
  auto app = start();
  Window window = create(app, options("main"));
  fw::BrowserCookie no_domain = cookie("b", "2", "");
  // cookie() has set an empty domain; reset makes it absent, which is the case the error message
  // names.
  no_domain.domain.reset();
  const std::vector<fw::BrowserCookie> list{cookie("a", "1", ".icloud.com"), no_domain,
                                            cookie("c", "3", ".icloud.com")};
  // Without a fault, a and c are taken and b is refused: two accepted, one failure, two stored.
  // With the fault all three fail, b with the injected message instead of the one about its
  // domain, and nothing is stored.
  struct Case {
    const char* fault;  // of every add_or_update, or none
    std::size_t accepted;
    std::vector<std::string> failures;
    std::size_t stored;
  } cases[] = {
      {nullptr, 2, {"b: add_or_update: the cookie has no domain"}, 2},
      {"network process crashed",
       0,
       {"a: add_or_update: network process crashed", "b: add_or_update: network process crashed",
        "c: add_or_update: network process crashed"},
       0},
  };
  for (const Case& c : cases) {
    // Both cases share one window, so its cookies and the injected fault are cleared before each.
    probe.window("main")->cookies.clear();
    probe.clear_faults();
    if (c.fault) probe.fail_operation("add_or_update", c.fault);
    std::vector<fw::ApplyReport> reports;
    bool closure_returned = false;
    bool replied_inside_closure = false;
    // Called on the main thread, so the closure runs before this returns. An ASSERT inside the
    // closure leaves only the closure; the checks after it notice that it did not reach its end.
    ASSERT_TRUE(window.with_cookie_manager([&](auto manager) {
      ASSERT_TRUE(manager.ok()) << manager.error();
      fw::apply_cookies(manager.value(), list, [&](fw::ApplyReport report) {
        // Whether the closure had returned is noted at the moment of the reply; afterwards the
        // flag is true in either case and could no longer tell.
        replied_inside_closure = !closure_returned;
        reports.push_back(std::move(report));
      });
      closure_returned = true;
    }).ok());
    EXPECT_TRUE(closure_returned);
    EXPECT_TRUE(reports.empty()) << "replied inside the closure";
    probe.run_pending();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(replied_inside_closure);
    EXPECT_EQ(reports[0].accepted, c.accepted);
    EXPECT_EQ(reports[0].failures, c.failures);
    EXPECT_EQ(probe.window("main")->cookies.size(), c.stored);
  }
}

TEST_F(Fixture, CloseRequestGoesToEveryHandlerWhichMayPreventIt) {
  fw::Builder builder;
  // The handler holds it by reference, so the test can switch from preventing to allowing after
  // the application has been built.
  bool prevent = true;
  builder.on_window_event([&](AppHandle&, Window& w, fw::WindowEvent& e) {
    if (e.kind == fw::WindowEvent::Kind::close_requested) log.push_back("first close " + w.label());
    if (e.kind == fw::WindowEvent::Kind::destroyed) log.push_back("destroyed " + w.label());
    if (e.kind == fw::WindowEvent::Kind::focus_changed)
      log.push_back(std::string("focus ") + (e.focused ? "in" : "out"));
  });
  builder.on_window_event([&](AppHandle&, Window&, fw::WindowEvent& e) {
    if (e.kind == fw::WindowEvent::Kind::close_requested) {
      log.push_back("second close");
      if (prevent) e.prevent_close();
    }
  });
  auto app = start(std::move(builder));
  Window window = create(app, options("main"));

  probe.focus("main", true);
  // True means the close was prevented and the window stays; false means it went ahead. The first
  // handler hears both requests, although the second one prevents the first of them.
  EXPECT_TRUE(probe.close_request("main"));
  EXPECT_TRUE(app.window("main").has_value());
  prevent = false;
  EXPECT_FALSE(probe.close_request("main"));
  EXPECT_THAT(log, ElementsAre("focus in", "first close main", "second close", "first close main",
                               "second close", "destroyed main"));
  EXPECT_FALSE(app.window("main").has_value());
  // The handle outlives its window: a call on it returns an error instead of touching a window
  // that is gone.
  EXPECT_EQ(window.show().error(), "show: the window is destroyed");
}

TEST_F(Fixture, DestroyRemovesTheWindowAndTheLabelMayBeReused) {
  auto app = start();
  Window window = create(app, options("main"));
  ASSERT_TRUE(window.destroy().ok());
  EXPECT_TRUE(app.windows().empty());
  // The old handle keeps reporting the destroyed window, while the label is free for a new one.
  EXPECT_EQ(window.hide().error(), "hide: the window is destroyed");
  EXPECT_TRUE(app.create_window(options("main")).ok());
}

// Rules that hold above every runtime: no runtime sees these calls.
TEST_F(Fixture, AnEmptyURLAndADestroyedWindowAreRefusedBeforeTheRuntime) {
  auto app = start();
  Window window = create(app, options("main"));
  // The probe counts the calls that reach it for this window; an unchanged count shows that the
  // empty URL was refused before the runtime saw it.
  const auto calls_before = probe.window("main")->calls.size();
  EXPECT_EQ(window.navigate("").error(), "navigate: empty URL");
  EXPECT_EQ(probe.window("main")->calls.size(), calls_before);
  bool heard = false;
  auto o = options("other");
  o.on_navigation = [&](const fw::NavigationRequest&) {
    heard = true;
    return fw::NavigationDecision::allow;
  };
  Window other = create(app, o);
  ASSERT_TRUE(other.destroy().ok());
  EXPECT_EQ(other.navigate("https://www.icloud.com/").error(), "navigate: the window is destroyed");
  EXPECT_FALSE(probe.navigation_request("other", "https://www.icloud.com/"));
  EXPECT_FALSE(heard) << "a destroyed window's handlers hear nothing";
}

// Each load event reaches the window's own handler first and then the hook, and started is
// delivered in full before finished.
TEST_F(Fixture, PageLoadsGoToTheWindowHandlerThenTheApplicationHooks) {
  fw::Builder builder;
  builder.on_page_load([&](AppHandle&, Window& w, const fw::PageLoadEvent& e) {
    log.push_back("hook " + w.label() + (e.phase == fw::PageLoadEvent::Phase::finished ? " finished " : " started ") + e.url);
  });
  auto app = start(std::move(builder));
  auto o = options("main");
  o.on_page_load = [&](AppHandle&, Window&, const fw::PageLoadEvent& e) { log.push_back("window " + e.url); };
  create(app, o);
  probe.page_load("main", fw::PageLoadEvent::Phase::started, "https://www.icloud.com/");
  probe.page_load("main", fw::PageLoadEvent::Phase::finished, "https://www.icloud.com/");
  EXPECT_THAT(log, ElementsAre("window https://www.icloud.com/", "hook main started https://www.icloud.com/",
                               "window https://www.icloud.com/", "hook main finished https://www.icloud.com/"));
}

TEST_F(Fixture, NavigationNewWindowAndDownloadRequestsReachTheWindowsHandlers) {
  auto app = start();
  auto o = options("main");
  o.on_navigation = [&](const fw::NavigationRequest& r) {
    log.push_back(std::string(r.main_frame ? "page " : "frame ") + r.url);
    // The answer depends on the URL alone, so the same address is cancelled in "main" and allowed
    // in "plain", which has no handler.
    return r.url.find("evil") == std::string::npos ? fw::NavigationDecision::allow
                                                   : fw::NavigationDecision::cancel;
  };
  o.on_new_window = [&](const fw::NavigationRequest& r) {
    log.push_back("new window " + r.url + (r.user_gesture ? " clicked" : ""));
    return fw::NewWindowResponse::deny;
  };
  o.on_download = [&](Window&, fw::DownloadEvent& e) {
    // The handler changes the event it was given by reference; the caller finds the new
    // destination in its own object once the probe returns.
    if (e.kind == fw::DownloadEvent::Kind::requested) e.destination = "/tmp/Downloads/photo (1).jpg";
    return true;
  };
  create(app, o);
  create(app, options("plain"));

  EXPECT_TRUE(probe.navigation_request("main", "https://www.icloud.com/photos"));
  EXPECT_FALSE(probe.navigation_request("main", "https://evil.example/"));
  EXPECT_TRUE(probe.navigation_request("plain", "https://evil.example/")) << "no handler: allowed";
  fw::NavigationRequest frame;
  frame.url = "https://idmsa.apple.com/frame";
  frame.main_frame = false;
  EXPECT_TRUE(probe.navigation_request("main", frame));
  fw::NavigationRequest click;
  click.url = "https://idmsa.apple.com/";
  click.user_gesture = true;
  probe.new_window_request("main", click);
  // The request in the window "plain" adds no line, so one window's handlers do not hear another's
  // requests.
  EXPECT_THAT(log, ElementsAre("page https://www.icloud.com/photos", "page https://evil.example/",
                               "frame https://idmsa.apple.com/frame",
                               "new window https://idmsa.apple.com/ clicked"));
  fw::DownloadEvent download;
  download.url = "https://cvws.icloud-content.com/photo.jpg";
  download.destination = "/tmp/Downloads/photo.jpg";
  EXPECT_TRUE(probe.download("main", download));
  EXPECT_EQ(download.destination, "/tmp/Downloads/photo (1).jpg");
}

}  // namespace
