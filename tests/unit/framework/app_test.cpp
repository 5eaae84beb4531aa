// The application core on the in-process runtime: start order, shared state,
// events, posting, exit requests, logout holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/testing/test_runtime.h"

namespace {

using fw::AppHandle;
using fw::RunEvent;
using fw::testing::Probe;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

fw::AppContext test_context() {
  fw::AppContext context;
  context.product_name = "Lumenbox";
  context.identifier = "com.lumenbox.test";
  return context;
}

// Uses the probe's runtime, so tests declare the Probe before the application and it is destroyed
// last. A failed build is only reported by EXPECT, since a function that returns a value cannot
// use ASSERT; a test of a failing build calls Builder directly.
fw::Application build(Probe& probe, fw::Builder builder = {}, std::vector<std::string> args = {}) {
  auto app = builder.build(test_context(), probe.runtime(), std::move(args));
  EXPECT_TRUE(app.ok());
  return std::move(app).value();
}

// Without a default label the compiler can warn when a new kind is not handled. The "?" is for a
// value outside the enumeration.
const char* kind_name(RunEvent::Kind kind) {
  switch (kind) {
    case RunEvent::Kind::ready: return "ready";
    case RunEvent::Kind::exit_requested: return "exit_requested";
    case RunEvent::Kind::exit: return "exit";
  }
  return "?";
}

TEST(AppStart, PluginSetupsRunInOrderThenTheSetupHookThenReady) {
  Probe probe;
  std::vector<std::string> log;
  auto plugin = [&](std::string name) {
    fw::Plugin p;
    p.name = name;
    // The name is captured by value because the factory's parameter is gone by the time the hook
    // runs; the log outlives both and is shared by reference.
    p.setup = [&log, name](AppHandle&) {
      log.push_back("setup " + name);
      return fw::Status{};
    };
    p.on_run_event = [&log, name](AppHandle&, RunEvent& e) {
      log.push_back(name + " " + kind_name(e.kind));
    };
    return p;
  };
  fw::Builder builder;
  builder.plugin(plugin("tray")).plugin(plugin("updater")).setup([&](AppHandle&) {
    log.push_back("setup hook");
    return fw::Status{};
  });
  auto app = build(probe, std::move(builder));
  probe.start([&](AppHandle&, RunEvent& e) { log.push_back(std::string("app ") + kind_name(e.kind)); });
  // Both phases follow the order of registration, and the application's own handler hears each
  // event after the plug-ins.
  EXPECT_THAT(log, ElementsAre("setup tray", "setup updater", "setup hook", "tray ready",
                               "updater ready", "app ready"));
}

TEST(AppStart, SetupErrorEndsTheProcessWithStatus101NamingTheError) {
  // The threadsafe style starts the test program afresh for the child instead of only forking, so
  // threads left in this process cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the Probe and the application are made inside it.
  // The pattern is matched against the child's stderr, where the two arguments of fail() appear
  // joined by a colon.
  EXPECT_EXIT(
      {
        Probe probe;
        fw::Builder builder;
        builder.setup([](AppHandle&) -> fw::Status { return fw::fail("init_tray_base", "disk full"); });
        auto app = build(probe, std::move(builder));
        probe.start();
      },
      ::testing::ExitedWithCode(101), "set-up failed: init_tray_base: disk full");
}

TEST(AppStart, PluginSetupErrorAbortsBeforeTheSetupHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Probe probe;
        fw::Plugin broken;
        broken.name = "tray";
        broken.setup = [](AppHandle&) -> fw::Status { return fw::fail("tray icon", "no host"); };
        fw::Builder builder;
        builder.plugin(broken).setup([](AppHandle&) {
          // The child's memory is lost to the parent, so a line on stderr is the only trace the
          // hook could leave. The matcher below requires that it is absent.
          std::fprintf(stderr, "setup hook ran\n");
          return fw::Status{};
        });
        auto app = build(probe, std::move(builder));
        probe.start();
      },
      ::testing::ExitedWithCode(101),
      ::testing::AllOf(::testing::HasSubstr("plug-in tray: tray icon: no host"),
                       ::testing::Not(::testing::HasSubstr("setup hook ran"))));
}

// A missing runtime comes back as an error from build(), unlike a set-up error, which ends the
// process.
TEST(AppStart, BuildWithoutRuntimeFails) {
  auto app = fw::Builder().build(test_context(), nullptr, {});
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error(), "build: no runtime");
}

TEST(AppStart, SecondInstanceReachesEverySingleInstanceHandlerWithArgsAndCwd) {
  Probe probe;
  std::vector<std::string> seen;
  fw::Builder builder;
  builder.plugin(fw::single_instance_plugin(
      [&](AppHandle&, const std::vector<std::string>& args, const std::string& cwd) {
        // The directory goes in first, so one list checks both arguments: "/tmp", then "--x" and
        // "y".
        seen.push_back(cwd);
        seen.insert(seen.end(), args.begin(), args.end());
      }));
  auto app = build(probe, std::move(builder), {"--start-minimised"});
  probe.start();
  probe.second_instance({"--x", "y"}, "/tmp");
  EXPECT_THAT(seen, ElementsAre("/tmp", "--x", "y"));
  // The second instance's arguments go to the handler only; this process keeps the ones it was
  // built with.
  EXPECT_THAT(app.handle().args(), ElementsAre("--start-minimised"));
}

// Has the same layout as Other, so the tests show that state is looked up by type and not by
// content.
struct Counter {
  int value = 0;
};
struct Other {
  int value = 0;
};

TEST(SharedState, OneObjectPerTypeFirstOneWins) {
  Probe probe;
  // The Application is a temporary that ends with this statement, so what follows relies on the
  // handle alone.
  auto app = build(probe).handle();
  EXPECT_EQ(app.state<Counter>(), nullptr);
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(app.manage(first));
  EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{2})));
  // Compares pointers: the refused Counter{2} must not have replaced or changed the first object.
  EXPECT_EQ(app.state<Counter>(), first);
  EXPECT_EQ(app.state<Other>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<Other>(Other{3})));
  EXPECT_EQ(app.state<Other>()->value, 3);
}

// Eight threads offer a Counter at once and exactly one call may return true. Which thread wins is
// open, so the last check asks only that some object is there.
TEST(SharedState, ConcurrentRegistrationStoresExactlyOne) {
  Probe probe;
  auto app = build(probe).handle();
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (app.manage(std::make_shared<Counter>(Counter{i}))) ++stored;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_NE(app.state<Counter>(), nullptr);
}

// The worker writes the payload and both thread ids, and the test reads them after join(), so no
// lock is needed. The probe is never started: emitting does not depend on the main loop.
TEST(AppEvents, ListenersOfTheEventGetThePayloadOnTheEmittingThread) {
  Probe probe;
  auto app = build(probe).handle();
  std::vector<nlohmann::json> got;
  std::thread::id listener_thread;
  app.listen("tray:action", [&](const nlohmann::json& payload) {
    got.push_back(payload);
    listener_thread = std::this_thread::get_id();
  });
  // Leaves a visible "wrong" in the list if events are not kept apart by name.
  app.listen("settings:changed", [&](const nlohmann::json&) { got.push_back("wrong"); });
  std::thread::id emitter;
  std::thread worker([&] {
    emitter = std::this_thread::get_id();
    app.emit("tray:action", "refresh");
  });
  worker.join();
  EXPECT_THAT(got, ElementsAre(nlohmann::json("refresh")));
  EXPECT_EQ(listener_thread, emitter);
}

TEST(AppEvents, UnlistenStopsDeliveryAndListenersMayReenter) {
  Probe probe;
  auto app = build(probe).handle();
  int outer = 0, inner = 0;
  // Declared before listen() so that the listener can capture it by reference; the id is known
  // only after listen() returns, and the listener first runs later.
  std::uint64_t self_id = 0;
  self_id = app.listen("a", [&](const nlohmann::json&) {
    ++outer;
    // Listening, emitting and unlistening from inside a listener must not deadlock.
    app.listen("b", [&](const nlohmann::json&) { ++inner; });
    app.emit("b", nullptr);
    app.unlisten(self_id);
  });
  app.emit("a", nullptr);
  app.emit("a", nullptr);
  // The first emit counts 1 and 1, and the listener removes itself. Were it still there for the
  // second, outer would be 2 and inner 3, because by then two listeners on "b" would answer.
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 1);
}

TEST(Post, WorkerTasksRunOnTheMainThreadInOrder) {
  Probe probe;
  auto app = build(probe).handle();
  probe.start();
  std::vector<int> order;
  std::vector<bool> on_main;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(app.post([&, i] {
        // The index is captured by value because the worker's loop has ended before any task runs.
        order.push_back(i);
        on_main.push_back(app.on_main_thread());
      }).ok());
  });
  worker.join();
  // Posting only queues: even with the worker finished, nothing runs until run_pending() on this
  // thread. That is also why the vectors need no lock.
  EXPECT_TRUE(order.empty());
  probe.run_pending();
  EXPECT_THAT(order, ElementsAre(0, 1, 2));
  EXPECT_THAT(on_main, ElementsAre(true, true, true));
}

// A refused post is returned as an error to the caller. The text differs from that of a post after
// the loop has ended, which ExitRequest checks.
TEST(Post, FailsWhenTheMainThreadCannotTakeIt) {
  Probe probe;
  auto app = build(probe).handle();
  probe.refuse_posts(true);
  auto posted = app.post([] {});
  ASSERT_FALSE(posted.ok());
  EXPECT_EQ(posted.error(), "post: the main thread cannot be reached");
}

struct ExitCase {
  const char* name;
  bool prevent_in_plugin;
  bool prevent_in_app;
  // The expected outcome; the two flags before it say who calls prevent_exit().
  bool exits;
};

class ExitRequest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitRequest, GoesToPluginsThenTheAppWhichMayPreventIt) {
  const ExitCase& c = GetParam();
  Probe probe;
  std::vector<std::string> log;
  fw::Plugin plugin;
  plugin.name = "p";
  plugin.on_run_event = [&](AppHandle&, RunEvent& e) {
    // The plug-in hears ready and exit too, and logging them would upset the expected lists.
    if (e.kind != RunEvent::Kind::exit_requested) return;
    log.push_back("plugin " + std::to_string(e.exit_code));
    if (c.prevent_in_plugin) e.prevent_exit();
  };
  fw::Builder builder;
  builder.plugin(plugin);
  auto app = build(probe, std::move(builder)).handle();
  probe.start([&](AppHandle&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::exit_requested) {
      log.push_back("app " + std::to_string(e.exit_code));
      if (c.prevent_in_app) e.prevent_exit();
    }
    if (e.kind == RunEvent::Kind::exit) log.push_back("exit " + std::to_string(e.exit_code));
  });
  // Only queues the request, so the handlers are first asked in run_pending().
  app.exit(7);
  EXPECT_TRUE(log.empty()) << "the request waits for the main loop";
  probe.run_pending();
  if (c.exits) {
    EXPECT_THAT(log, ElementsAre("plugin 7", "app 7", "exit 7"));
    EXPECT_EQ(probe.exit_code(), 7);
    auto posted = app.post([] {});
    ASSERT_FALSE(posted.ok());
    EXPECT_EQ(posted.error(), "post: the event loop has ended");
  } else {
    // Holds for both preventing cases: a plug-in that prevents the exit does not keep the
    // application from being asked. No "exit 7" follows, and the loop goes on taking posts.
    EXPECT_THAT(log, ElementsAre("plugin 7", "app 7"));
    EXPECT_FALSE(probe.exit_code().has_value());
    EXPECT_TRUE(app.post([] {}).ok());
  }
}

// The last argument names each test after its case. GoogleTest accepts only letters, digits and
// underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, ExitRequest,
                         ::testing::Values(ExitCase{"passes", false, false, true},
                                           ExitCase{"app_prevents", false, true, false},
                                           ExitCase{"plugin_prevents", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExitRequestFromOutside, HeldBackOnceThenTheSecondRequestEndsTheLoop) {
  Probe probe;
  auto app = build(probe).handle();
  int requests = 0;
  probe.start([&](AppHandle& handle, RunEvent& e) {
    if (e.kind != RunEvent::Kind::exit_requested) return;
    // Only the first request is held back, so the one the handler itself makes goes through.
    if (++requests == 1) {
      e.prevent_exit();
      handle.exit(0);  // as the persisting thread does once it is done
    }
  });
  probe.request_exit(0);  // SIGTERM
  // The outside request is handled at once, but the exit(0) made by its handler is still queued.
  // Running the queue delivers it as request 2, which ends the loop with code 0.
  EXPECT_FALSE(probe.exit_code().has_value());
  probe.run_pending();
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(probe.exit_code(), 0);
}

// run() blocks until the loop ends, so the worker has to be started from within it, at ready. It
// takes its own copy of the handle and is joined only after run() has returned the code 4.
TEST(ApplicationRun, ReturnsTheCodeOfAnExitRequestedFromAWorker) {
  Probe probe;
  auto application = build(probe);
  auto app = application.handle();
  std::thread worker;
  const int code = application.run([&](AppHandle& handle, RunEvent& e) {
    if (e.kind == RunEvent::Kind::ready)
      worker = std::thread([handle] { handle.exit(4); });
  });
  worker.join();
  EXPECT_EQ(code, 4);
}

TEST(LogoutHold, LastsUntilReleasedAndEndsOnTheMainThread) {
  Probe probe;
  auto app = build(probe).handle();
  probe.start();
  {
    // Released on the main thread at the end of this block, and so gone at once, with no
    // run_pending().
    auto scoped = app.inhibit_logout("scoped");
    ASSERT_TRUE(scoped.ok());
    EXPECT_THAT(probe.logout_inhibits(), ElementsAre("scoped"));
  }
  EXPECT_TRUE(probe.logout_inhibits().empty()) << "the last owner ends it";

  auto hold = app.inhibit_logout("saving");
  ASSERT_TRUE(hold.ok());
  // Moves the only owner to another thread and releases it there. The release merely queues the
  // end of the hold, so "saving" is still listed until the main thread runs its queue.
  std::thread([held = std::move(hold).value()]() mutable { held.release(); }).join();
  EXPECT_THAT(probe.logout_inhibits(), ElementsAre("saving")) << "not ended off the main thread";
  probe.run_pending();
  EXPECT_TRUE(probe.logout_inhibits().empty());

  // Starts as true, so the check below passes only if the worker's attempt really was refused.
  bool taken_off_main = true;
  std::thread([&] { taken_off_main = app.inhibit_logout("worker").ok(); }).join();
  EXPECT_FALSE(taken_off_main);
  probe.fail_operation("inhibit_logout", "no session manager");
  auto refused = app.inhibit_logout("refused");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "inhibit_logout: no session manager");
}

// A missing data directory is an error with a reason, a missing download directory just an empty
// optional. Both are asked of the runtime at each call, so values set later show through the same
// handle.
TEST(Paths, ComeFromTheRuntime) {
  Probe probe;
  auto app = build(probe).handle();
  auto missing = app.app_data_dir();
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr("app_data_dir: "));
  EXPECT_FALSE(app.download_dir().has_value());
  probe.set_app_data_dir("/tmp/data/com.lumenbox.test");
  probe.set_download_dir("/tmp/Downloads");
  EXPECT_EQ(app.app_data_dir().value(), "/tmp/data/com.lumenbox.test");
  EXPECT_EQ(app.download_dir(), std::filesystem::path("/tmp/Downloads"));
}

TEST(AppTimers, ATimedTaskRunsOnTheMainThreadOnlyOnceItsTimeHasCome) {
  Probe probe;
  auto app = build(probe);
  probe.start();
  AppHandle handle = app.handle();
  std::atomic<bool> ran{false};
  bool on_main = false;
  // Taken before the timer is requested, so the time measured from here cannot be shorter than the
  // delay of 150 milliseconds.
  const auto asked = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ran_at;
  std::thread([&] {
    // The request comes from another thread, while the task itself runs on the main one. An ASSERT
    // here leaves only the lambda, not the test.
    ASSERT_TRUE(handle.post_after(std::chrono::milliseconds(150), [&] {
      on_main = handle.on_main_thread();
      ran_at = std::chrono::steady_clock::now();
      ran = true;
    }));
  }).join();
  probe.run_pending();
  EXPECT_FALSE(ran) << "not before its time";
  // The 3000 is a generous upper limit for slow machines; the lower bound is checked by the time
  // stamps.
  ASSERT_TRUE(probe.wait_and_run(3000));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(on_main);
  EXPECT_GE(ran_at - asked, std::chrono::milliseconds(150));
}

// The loop ends well before the 50 milliseconds are over. The sleep of 100 takes the timer past
// its due time, so the last run_pending() would run the task if it had outlived the loop. A new
// timer is then refused outright.
TEST(AppTimers, ATimerDueAfterTheLoopEndedNeverRuns) {
  Probe probe;
  auto app = build(probe);
  probe.start();
  AppHandle handle = app.handle();
  bool ran = false;
  ASSERT_TRUE(handle.post_after(std::chrono::milliseconds(50), [&] { ran = true; }));
  probe.request_exit(0);
  ASSERT_EQ(probe.exit_code(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  probe.run_pending();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(handle.post_after(std::chrono::milliseconds(1), [] {}).ok());
}

}  // namespace
