// The cookie tasks of the running program: the restore before the first
// page, the saves (keep rule, fingerprint, busy flag), the capture after a
// sign-in, sign-out, and the sign-in navigation helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "tests/unit/session/session_test_world.h"
#include "startup_fixture.h"
#include "traybase/settings_store.h"
#include "traybase/tray_base_state.h"
#include "traybase/window_state.h"
#include "webhost/session/cookie_file.h"
#include "webhost/session/cookie_fingerprint.h"
#include "webhost/session/cookie_session.h"
#include "webhost/session/cookie_tasks.h"

namespace startup_test {
namespace {

using namespace std::chrono_literals;
using session_test::sample_cookie;
using webhost::session::StoredCookie;

constexpr const char* home = "https://www.icloud.com/photos";
constexpr const char* auth_name = "X-APPLE-WEBAUTH-TOKEN";
constexpr const char* secret = "s3cr3t-value";

// Carries over name, value, domain, path and expiry alone. The secure, http_only and same_site
// settings of the stored cookie are dropped, so a test about those must set them on the browser
// cookie itself.
fw::BrowserCookie browser_cookie(const StoredCookie& stored) {
  fw::BrowserCookie cookie;
  cookie.name = stored.name;
  cookie.value = stored.value;
  cookie.domain = stored.domain;
  cookie.path = stored.path;
  cookie.expires = std::chrono::sys_seconds(std::chrono::seconds(stored.expiration_date));
  return cookie;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs the program against a probe engine with the test thread as its main thread. A test prepares
// the cookie file or the engine's cookies, starts the program, then keeps serving the main thread
// while the cookie tasks work, and finally compares the file, the navigations and the log.
class CookieTasks : public Startup {
 protected:
  CookieTasks() { cookie_file = data_dir / "cookies.json"; }
  ~CookieTasks() override {
    // A test that stops at a failed assertion may never reach log(). GoogleTest allows one stderr
    // capture at a time, so an open one would abort the next test that starts its own.
    if (capturing_) (void)log();
  }

  // Starts the program with a fast schedule; stderr is captured until `log()`.
  void start_with(webhost::session::CookieSchedule schedule) {
    // The schedule is replaced through the hook because it must be in place before the cookie
    // tasks read it. The lambda copies it, as the hook outlives this call's argument.
    before_setup = [schedule](fw::AppHandle& app) {
      webhost::session::cookie_session(app)->schedule = schedule;
    };
    ::testing::internal::CaptureStderr();
    capturing_ = true;
    start();
    ASSERT_TRUE(wait_for_home_page());
  }
  // The cookie tasks' own lines; the update check started with the tray
  // writes its lines from a thread of its own, in any order.
  std::string log() {
    // Fetching the captured text also ends the capture. The flag is cleared first so that the
    // destructor doesn't fetch again, and a test can call log() once per capture.
    capturing_ = false;
    std::istringstream captured(::testing::internal::GetCapturedStderr());
    std::string lines;
    for (std::string line; std::getline(captured, line);)
      if (line.starts_with("[cookies]")) lines += line + "\n";
    return lines;
  }

  void write_cookie_file(const std::vector<StoredCookie>& cookies) {
    // Goes through the program's own writer, so the file has the form that the restore expects.
    auto written = webhost::session::write_stored_cookies(cookie_file, cookies);
    ASSERT_TRUE(written.ok()) << written.error();
  }
  std::vector<StoredCookie> file_cookies() {
    auto read = webhost::session::read_stored_cookies(cookie_file);
    EXPECT_TRUE(read.ok()) << read.error();
    // A failed read is recorded as a test failure but still returns an empty list, so the caller
    // goes on. Check the first reported failure before trusting a later one about missing cookies.
    return read ? read.value() : std::vector<StoredCookie>{};
  }
  // The engine's store of the main window, as the page would have set it.
  void browser_holds(const std::vector<StoredCookie>& cookies) {
    // Replaces the whole set and then reports the change. Pushing into main_window().cookies
    // directly leaves out the report, which some tests do on purpose.
    main_window().cookies.clear();
    for (const auto& cookie : cookies) main_window().cookies.push_back(browser_cookie(cookie));
    probe.cookies_changed("main");
  }
  // The cookies in the file; none while there is no file.
  std::size_t stored_count() {
    return std::filesystem::exists(cookie_file) ? file_cookies().size() : 0u;
  }
  // How often the cookie tasks listed the browser's cookies so far.
  long listings() { return std::ranges::count(main_window().calls, std::string("cookies")); }

  // Runs blocking work off the main thread while this thread serves it.
  template <class F>
  auto off_main(F work) {
    // The work may block on calls that this thread has to answer. Waiting in get() at once could
    // leave both threads waiting for each other, so the main thread is served in short rounds
    // until the future is ready.
    auto done = std::async(std::launch::async, std::move(work));
    while (done.wait_for(0s) != std::future_status::ready) probe.wait_and_run(20);
    return done.get();
  }
  fw::Status save() {
    return off_main([this] {
      auto window = app().window("main");
      return webhost::session::save_cookies(app(), *window);
    });
  }
  // Serves the main thread for a while: the workers' calls are answered.
  void serve_for(std::chrono::milliseconds time) {
    // Used where nothing is expected to happen: an absence can't be awaited, so the test gives it
    // a fixed time to go wrong.
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) probe.wait_and_run(20);
  }
  bool serve_until(const std::function<bool()>& done) {
    // Bounded by 100 rounds, not by a clock. The condition is tested before each round and once
    // more on return, so what the last round brought about still counts.
    for (int round = 0; round < 100 && !done(); ++round) probe.wait_and_run(20);
    return done();
  }

  std::filesystem::path cookie_file;
  bool capturing_ = false;
  // Polls stay out of the way unless a test asks for them.
  webhost::session::CookieSchedule quiet{{1ms}, 1ms, 1h};
  // In order: one entry for each restore attempt, the pause between a restore and the home page,
  // and the time between polls. A fourth value, where given, is the time after which a poll lists
  // the cookies without a reported change.
  webhost::session::CookieSchedule polling{{1ms}, 1ms, 10ms};
};

TEST_F(CookieTasks, FirstStartWithoutAFileLoadsHomeAtOnce) {
  start_with({});  // the real schedule: one attempt at once
  EXPECT_EQ(main_window().navigations, std::vector<std::string>{home});
  // The whole log is compared, so an extra retry or restore line would fail here too.
  EXPECT_EQ(log(), "[cookies] no persisted cookies\n");
  EXPECT_FALSE(std::filesystem::exists(cookie_file));
}

TEST_F(CookieTasks, StoredSignInIsRestoredBeforeTheFirstPageAndPollsWriteNothing) {
  std::vector<StoredCookie> stored = {sample_cookie(auth_name, secret),
                                      sample_cookie("dslang", "GB-EN", ".apple.com")};
  write_cookie_file(stored);
  const auto bytes = session_test::read_bytes(cookie_file);

  start_with(polling);
  EXPECT_EQ(main_window().navigations, std::vector<std::string>{home});
  ASSERT_EQ(main_window().cookies.size(), 2u) << "in the browser before the page";
  EXPECT_EQ(main_window().cookies[0].name, auth_name);
  // sample_cookie stores "no_restriction", and the restore has to turn that into the engine's own
  // value.
  EXPECT_EQ(main_window().cookies[0].same_site, fw::SameSite::none);

  serve_for(100ms);  // several polls
  traybase::set_app_quitting(app(), true);
  const auto text = log();
  EXPECT_TRUE(contains(text, "[cookies] applied 2 cookies from disk\n")) << text;
  EXPECT_TRUE(contains(text, "[cookies] restored persisted Apple cookies\n")) << text;
  EXPECT_FALSE(contains(text, secret));
  // The polls saw the two restored cookies, the same set as in the file, so the bytes from before
  // the start must still be there.
  EXPECT_EQ(session_test::read_bytes(cookie_file), bytes) << "an unchanged set is not written";
}

struct PauseCase {
  const char* name;
  std::vector<StoredCookie> stored;
  bool paused;  // the home page waits for the pause after the restore
};

// GoogleTest finds this by the argument's namespace, so it must stay beside PauseCase. Without it
// a failure would print the struct as raw bytes.
void PrintTo(const PauseCase& c, std::ostream* out) { *out << c.name; }

class PauseAfterRestore : public CookieTasks, public ::testing::WithParamInterface<PauseCase> {};

// A pause of an hour: a start that waits for it never loads the home page.
TEST_P(PauseAfterRestore, OnlyWhereTheBrowserCouldNotConfirmTheSignIn) {
  const auto& c = GetParam();
  write_cookie_file(c.stored);
  // Doesn't use start_with, which asserts that the home page arrives. In the paused case it never
  // does.
  before_setup = [](fw::AppHandle& app) { webhost::session::cookie_session(app)->schedule = {{1ms}, 1h, 1h}; };
  ::testing::internal::CaptureStderr();
  capturing_ = true;
  start();
  // Far shorter than the hour's pause, so an empty navigation list afterwards means that the start
  // is still held back.
  serve_for(300ms);
  if (c.paused) {
    EXPECT_TRUE(main_window().navigations.empty()) << "no sign-in check, so the pause stays";
  } else {
    ASSERT_TRUE(wait_for_home_page()) << "the browser confirmed the sign-in: no pause";
    EXPECT_EQ(main_window().navigations, std::vector<std::string>{home});
  }
  // The pause delays the page and not the cookies: they are in the browser in both cases.
  EXPECT_EQ(main_window().cookies.size(), c.stored.size());
  // The connection to the home page's server is warmed before the cookies go back.
  EXPECT_EQ(main_window().warmed, std::vector<std::string>{home});
  const auto& calls = main_window().calls;
  const auto warmed = std::ranges::find(calls, std::string("warm_connection"));
  // find returns the end for a call that was never made. A missing warm_connection thus gets the
  // index calls.size(), which is below no other index, and the check fails.
  EXPECT_LT(warmed - calls.begin(), std::ranges::find(calls, std::string("cookie_manager")) - calls.begin());
  const auto text = log();
  EXPECT_TRUE(contains(text, "[cookies] applied " + std::to_string(c.stored.size()) + " cookies from disk\n")) << text;
  EXPECT_TRUE(contains(text, "[cookies] restored persisted Apple cookies\n")) << text;
}

// The first case stores the sign-in cookie, which the browser can be asked for after the restore.
// The second stores just a language cookie, so there is nothing to confirm and the pause applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, PauseAfterRestore,
    ::testing::Values(PauseCase{"sign_in_confirmed", {sample_cookie(auth_name, secret)}, false},
                      PauseCase{"no_sign_in_to_check", {sample_cookie("dslang", "GB-EN", ".apple.com")}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts the openings of one file from now on.
class FileOpenings {
 public:
  // The watch is set on the file itself, so the file must exist by now. Non-blocking reads let
  // count() stop when no events are left instead of waiting for the next one.
  explicit FileOpenings(const std::filesystem::path& file)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    // The closes between the opens keep the kernel from merging two
    // openings in a row into one event.
    EXPECT_GE(inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE), 0) << file;
  }
  ~FileOpenings() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  FileOpenings(const FileOpenings&) = delete;
  FileOpenings& operator=(const FileOpenings&) = delete;

  int count() {
    // Events are read in place through a cast pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      // An empty queue makes read return -1, which ends the loop. The total is kept between calls,
      // so count() gives the openings since construction and not since the last call.
      if (got <= 0) return openings_;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++openings_;
        // Each event is followed by len bytes of name, which is 0 for a watch on a single file.
        // Two events of 16 bytes give got = 32, and at moves from 0 to 16 to 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  int openings_ = 0;
};

TEST_F(CookieTasks, StartUpReadsTheCookieFileOnceForRegionAndRestore) {
  write_cookie_file({sample_cookie(auth_name, secret)});
  // Made after the file is written, so the test's own writing isn't counted, and before the start,
  // so the first read is.
  FileOpenings openings(cookie_file);
  start_with(quiet);
  EXPECT_EQ(main_window().cookies.size(), 1u);
  EXPECT_EQ(openings.count(), 1) << "one keyring lookup and decryption, not one each";
}

TEST_F(CookieTasks, PollsListOnlyAfterAReportedChangeAndReadTheFileOnlyForANewSet) {
  const auto auth = sample_cookie(auth_name, secret);
  const auto lang = sample_cookie("dslang", "GB-EN", ".apple.com");
  start_with(polling);
  browser_holds({auth, lang});
  // The file has to exist with both cookies before FileOpenings can watch it, and this first save
  // must be over before listings are counted.
  ASSERT_TRUE(serve_until([&] { return stored_count() == 2u; })) << "saved after a change";

  FileOpenings openings(cookie_file);
  const long listed = listings();
  serve_for(100ms);  // several polls
  EXPECT_EQ(listings(), listed) << "no change reported: nothing listed";

  probe.cookies_changed("main");  // reported, yet the same set
  // The report must lead to a new listing, or the zero openings below would prove nothing.
  ASSERT_TRUE(serve_until([&] { return listings() > listed; }));
  // Leaves time after the listing for a read or write that shouldn't follow it.
  serve_for(50ms);
  EXPECT_EQ(openings.count(), 0) << "the same set: the file is neither read nor written";

  browser_holds({sample_cookie(auth_name, "new"), lang});
  ASSERT_TRUE(serve_until([&] {
    auto cookies = file_cookies();
    // Relies on the saved list keeping the browser's order, with the sign-in cookie first.
    return !cookies.empty() && cookies[0].value == "new";
  }));
  traybase::set_app_quitting(app(), true);
  EXPECT_FALSE(contains(log(), "poll:"));
}

TEST_F(CookieTasks, PollsListAnywayNowAndThenWithoutAReport) {
  // Polls run every 10 ms, and 30 ms without a report is enough for a listing.
  start_with({{1ms}, 1ms, 10ms, 30ms});
  const long listed = listings();
  serve_for(200ms);
  // 200 ms has room for about six listings at 30 ms apart. Asking for two leaves slack for a busy
  // machine.
  EXPECT_GE(listings(), listed + 2) << "a change the engine did not report is still found";
  // A set changed without a report reaches the file all the same.
  main_window().cookies.push_back(browser_cookie(sample_cookie(auth_name, secret)));
  EXPECT_TRUE(serve_until([&] { return stored_count() == 1u; }));
  traybase::set_app_quitting(app(), true);
}

struct RetryCase {
  const char* name;
  std::vector<StoredCookie> stored;
  // Names the probe operation made to fail. Its text also turns up in the expected message, as in
  // "cookies: refused".
  const char* operation;  // the engine's step that fails, if any
  std::string message;    // after "[cookies] restore retry: "
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class RestoreRetry : public CookieTasks, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RestoreRetry, EveryAttemptFailsThenHomeLoadsAnyway) {
  const auto& c = GetParam();
  write_cookie_file(c.stored);
  // Looks at the first character, so a case without a failing engine step injects nothing.
  if (*c.operation) probe.fail_operation(c.operation, "refused");
  // Three entries mean three attempts. The home page must load after the last one, as start_with
  // waits for it.
  start_with({{1ms, 1ms, 1ms}, 1ms, 1h});
  EXPECT_EQ(main_window().navigations, std::vector<std::string>{home});
  const auto line = "[cookies] restore retry: " + c.message + "\n";
  // Nothing but the three retry lines may be there: a failed restore must not also claim that
  // cookies were applied or restored.
  EXPECT_EQ(log(), line + line + line);
}

// The cases follow a restore through its steps: getting the cookie manager, creating the cookie,
// adding it and checking for the sign-in. In sign_in_not_kept the cookie has the right name but
// the domain .example.org, so the check doesn't accept it. In unusable_cookie the value "a;b" is
// refused because a semicolon ends a cookie's value.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreRetry,
    ::testing::Values(
        RetryCase{"engine_refuses",
                  {sample_cookie(auth_name, secret)},
                  "add_or_update",
                  std::string("AddOrUpdateCookie ") + auth_name + ": add_or_update: refused"},
        RetryCase{"no_cookie_manager",
                  {sample_cookie(auth_name, secret)},
                  "cookie_manager",
                  "CookieManager: cookie_manager: refused"},
        RetryCase{"listing_fails_at_the_check",
                  {sample_cookie(auth_name, secret)},
                  "cookies",
                  "auth check after restore: cookies(): cookies: refused"},
        RetryCase{"sign_in_not_kept",
                  {sample_cookie(auth_name, secret, ".example.org")},
                  "",
                  "auth cookies missing in webview after restore"},
        RetryCase{"unusable_cookie",
                  {sample_cookie(auth_name, "a;b")},
                  "",
                  std::string("CreateCookie ") + auth_name + ": a character a cookie cannot carry"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CookieTasks, SavesKeepASignInAndWriteOnlyRealChanges) {
  // Polls are an hour apart here, so each change to the file comes from an explicit save(). The
  // steps build on each other: every one starts from the file that the last one left.
  start_with(quiet);
  (void)log();
  const auto auth = sample_cookie(auth_name, secret);
  const auto lang = sample_cookie("dslang", "GB-EN", ".apple.com");

  // Of the two cookies the .apple.com one is saved and the .example.org one is left out. With no
  // sign-in in the file yet, a set without one may be written.
  browser_holds({lang, sample_cookie("other", "x", ".example.org")});
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(file_cookies().size(), 1u) << "only service cookies";

  browser_holds({auth, lang});
  ASSERT_TRUE(save().ok());
  ASSERT_EQ(file_cookies().size(), 2u);
  const auto bytes = session_test::read_bytes(cookie_file);

  // Same name, value, domain and path, but an hour more to live and another flag. Such differences
  // don't count as a new set.
  auto later = auth;
  later.expiration_date += 3600;
  later.http_only = false;
  browser_holds({later, lang});
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(session_test::read_bytes(cookie_file), bytes) << "expiry and flags alone";

  // The browser has lost the sign-in while the file still has it. The save reports success and
  // leaves the file alone, so a passing loss can't sign the user out at the next start.
  browser_holds({lang});
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(session_test::read_bytes(cookie_file), bytes) << "a sign-in is kept";

  // While the flag is set a save is skipped and still returns ok, so callers can't tell from the
  // status whether anything was written.
  webhost::session::cookie_session(app())->cookies_busy = true;
  browser_holds({sample_cookie(auth_name, "new"), lang});
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(session_test::read_bytes(cookie_file), bytes) << "busy: skipped";

  webhost::session::cookie_session(app())->cookies_busy = false;
  // The browser's set is the same as in the skipped save, so the flag alone made the difference.
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(file_cookies()[0].value, "new");
}

TEST_F(CookieTasks, SaveFailureIsReportedAndTheFingerprintKept) {
  start_with(quiet);
  (void)log();
  const std::vector<StoredCookie> signed_in{sample_cookie(auth_name, secret)};
  browser_holds(signed_in);
  ASSERT_TRUE(save().ok());
  const auto bytes = session_test::read_bytes(cookie_file);
  auto session = webhost::session::cookie_session(app());
  ASSERT_TRUE(webhost::session::fingerprint_is_recorded(*session, webhost::session::cookie_fingerprint(signed_in)));

  probe.fail_operation("cookies", "gone");
  auto saved = save();
  EXPECT_EQ(saved.error(), "cookies(): cookies: gone");
  EXPECT_TRUE(webhost::session::fingerprint_is_recorded(*session, webhost::session::cookie_fingerprint(signed_in)))
      << "a failed save forgot what the file holds";

  // Kept, the same set needs no write once the engine answers again.
  probe.clear_faults();
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(session_test::read_bytes(cookie_file), bytes) << "the unchanged set was written again";
}

TEST_F(CookieTasks, ServicePageLoadCapturesOnlyASignIn) {
  start_with(quiet);
  browser_holds({sample_cookie("dslang", "GB-EN", ".apple.com")});
  probe.run_pending();
  const long listed = listings();
  // The capture looks for a sign-in (one listing), and saves (another) only with one.
  probe.page_load("main", fw::PageLoadEvent::Phase::finished, home);
  ASSERT_TRUE(serve_until([&] { return listings() > listed; })) << "the service page was never looked at";
  EXPECT_FALSE(std::filesystem::exists(cookie_file)) << "no sign-in, no capture";

  browser_holds({sample_cookie(auth_name, secret)});
  probe.page_load("main", fw::PageLoadEvent::Phase::finished, "https://example.org/");
  EXPECT_FALSE(std::filesystem::exists(cookie_file)) << "not a service page";

  probe.page_load("main", fw::PageLoadEvent::Phase::finished, home);
  ASSERT_TRUE(serve_until([&] { return std::filesystem::exists(cookie_file); }));
  probe.run_pending();
  EXPECT_EQ(file_cookies().size(), 1u);
  EXPECT_EQ(listings(), listed + 3) << "only the service pages looked, and only the signed-in one saved";
  EXPECT_FALSE(contains(log(), secret));
}

TEST_F(CookieTasks, SignOutWipesCookiesFileAndRegionThenShowsHome) {
  // Stores a region, so that its absence after the sign-out shows that it was removed.
  write_file(settings_path(), R"({"opacity": 1.0, "icloudHost": "www.icloud.com"})");
  write_cookie_file({sample_cookie(auth_name, secret)});
  start_with(polling);
  // A domain with two leading dots, which the restore would not have set. The sign-out has to
  // remove such a cookie as well.
  main_window().cookies.push_back(browser_cookie(sample_cookie("dslang", "x", "..apple.com")));
  // Hidden first, because the window coming back is the sign that the sign-out has reached its
  // end. The navigations are cleared below for the same reason: the one found later must be new.
  traybase::hide_main_window(app());
  probe.run_pending();
  ASSERT_FALSE(main_window().visible);
  main_window().navigations.clear();

  app().emit("tray:action", "sign-out");
  ASSERT_TRUE(serve_until([&] { return main_window().visible; }));
  EXPECT_EQ(main_window().navigations, std::vector<std::string>{home});
  EXPECT_TRUE(main_window().cookies.empty());
  // Reading must succeed and give no cookies: the sign-out leaves a readable file with an empty
  // set.
  EXPECT_TRUE(file_cookies().empty());
  EXPECT_EQ(traybase::read_extra_string(app(), "icloudHost"), std::nullopt);

  const auto bytes = session_test::read_bytes(cookie_file);
  serve_for(100ms);  // polls find the empty set they wrote
  traybase::set_app_quitting(app(), true);
  EXPECT_EQ(session_test::read_bytes(cookie_file), bytes);
  EXPECT_FALSE(contains(log(), "sign out:"));
}

// A save that listed the signed-in set just before Sign Out must not write it
// after the file was emptied. The cookie file is a pipe here, so the save
// stops between listing and writing until the test lets it go on.
TEST_F(CookieTasks, SignOutIsNotUndoneByASaveThatListedBeforeIt) {
  // Without frequent polls, the save below is the one that meets the pipe.
  start_with(quiet);
  browser_holds({sample_cookie(auth_name, secret)});
  // mkfifo fails if the name is taken. Removing a file that isn't there is no error.
  std::filesystem::remove(cookie_file);
  ASSERT_EQ(::mkfifo(cookie_file.c_str(), 0600), 0);

  const long listed = listings();
  // Not save(), which serves the main thread until the work is done: this save can't finish before
  // the test opens the pipe further down.
  auto saving = std::async(std::launch::async, [this] {
    auto window = app().window("main");
    return webhost::session::save_cookies(app(), *window);
  });
  // Once the listing is counted, the save holds the signed-in set in memory. Starting the sign-out
  // any earlier could let the save list an already emptied browser, and the order under test would
  // not occur.
  ASSERT_TRUE(serve_until([&] { return listings() > listed; }));
  auto signing_out = std::async(std::launch::async, [this] {
    auto window = app().window("main");
    return webhost::session::clear_session(app(), *window);
  });
  // Lets the sign-out run as far as it can while the save is stuck. It may wait for the save or
  // overtake it; the outcome below must be the same.
  serve_for(300ms);
  // Opening the pipe to write lets the save's read go on (it reads nothing);
  // then a plain file may take the pipe's place. A save that wrote meanwhile
  // has already put a plain file there.
  struct stat info {};
  if (::stat(cookie_file.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) {
      // Opening a pipe for writing without blocking fails while nobody has it open for reading.
      // Success therefore shows that the save has reached its read. 100 tries with 10 ms between
      // them allow about a second.
      fd = ::open(cookie_file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(fd, 0) << "the save reads the file";
    ::close(fd);
    std::filesystem::remove(cookie_file);
  }
  // Both workers may still need answers from the main thread, so it is served until both are
  // ready. Calling get() on one of them first could block for good.
  ASSERT_TRUE(serve_until([&] {
    return saving.wait_for(0s) == std::future_status::ready &&
           signing_out.wait_for(0s) == std::future_status::ready;
  }));
  EXPECT_TRUE(signing_out.get().ok());
  (void)saving.get();
  // Neither the pipe nor an empty name may be left: whoever wrote last has put a real file there.
  // The save's own result is ignored, since the final content is what counts.
  EXPECT_TRUE(std::filesystem::is_regular_file(cookie_file));
  EXPECT_TRUE(file_cookies().empty()) << "the next start would be signed in again";
}

// Sign Out from the tray while the first restore still waits: the file read
// ahead at start-up holds the sign-in that Sign Out has just wiped, and the
// restore must not put it back (nor its region).
TEST_F(CookieTasks, SignOutBeforeTheFirstRestoreIsNotUndone) {
  write_cookie_file({sample_cookie(auth_name, secret)});
  webhost::session::CookieSchedule late_restore = quiet;
  late_restore.restore_delays = {1s};
  before_setup = [late_restore](fw::AppHandle& app) {
    webhost::session::cookie_session(app)->schedule = late_restore;
  };
  ::testing::internal::CaptureStderr();
  capturing_ = true;
  start();
  traybase::hide_main_window(app());
  probe.run_pending();

  app().emit("tray:action", "sign-out");
  ASSERT_TRUE(serve_until([&] { return main_window().visible; }));
  ASSERT_TRUE(file_cookies().empty());
  ASSERT_TRUE(main_window().cookies.empty());
  ASSERT_TRUE(serve_until([&] { return main_window().navigations.size() >= 2; })) << "the restore's home page";
  EXPECT_TRUE(main_window().cookies.empty()) << "the restore put the signed-out session back";
  EXPECT_TRUE(file_cookies().empty());
  EXPECT_EQ(traybase::read_extra_string(app(), "icloudHost"), std::nullopt);
  const auto text = log();
  EXPECT_TRUE(contains(text, "[cookies] no persisted cookies\n")) << text;
  EXPECT_FALSE(contains(text, "applied")) << text;
}

TEST_F(CookieTasks, TheServiceRootLeadsHomeOnlyWithASignIn) {
  start_with(quiet);
  main_window().navigations.clear();
  // Each return to the root asks the engine once whether a sign-in is there.
  long listed = listings();
  EXPECT_TRUE(probe.navigation_request("main", "https://www.icloud.com/"));
  ASSERT_TRUE(serve_until([&] { return listings() > listed; })) << "the root page was never looked at";
  probe.run_pending();
  EXPECT_TRUE(main_window().navigations.empty()) << "no sign-in: the root page stays";

  browser_holds({sample_cookie(auth_name, secret)});
  EXPECT_TRUE(probe.navigation_request("main", "https://www.icloud.com/"));
  ASSERT_TRUE(serve_until([&] { return !main_window().navigations.empty(); }));
  EXPECT_EQ(main_window().navigations, std::vector<std::string>{home});

  // Neither a deeper page nor a frame looks for a sign-in: the root asked for
  // after them is the only one that does.
  main_window().navigations.clear();
  EXPECT_TRUE(probe.navigation_request("main", "https://www.icloud.com/photos/"));
  fw::NavigationRequest frame;
  frame.url = "https://www.icloud.com/";
  frame.main_frame = false;
  EXPECT_TRUE(probe.navigation_request("main", frame));
  listed = listings();
  EXPECT_TRUE(probe.navigation_request("main", "https://www.icloud.com/"));
  ASSERT_TRUE(serve_until([&] { return !main_window().navigations.empty(); }));
  probe.run_pending();
  EXPECT_EQ(listings(), listed + 1) << "not the root, or not the page, yet it looked for a sign-in";
  EXPECT_EQ(main_window().navigations, std::vector<std::string>{home}) << "not the root, or not the page";
}

TEST_F(CookieTasks, NewWindowsForSignInAndServiceOpenInTheMainWindow) {
  start_with(quiet);
  struct Case {
    const char* url;
    bool opens_here;
  };
  // The sign-in host and the service's hosts, the .com.cn one included, are taken over by the main
  // window. The other addresses must not replace the page shown there.
  for (const Case c : {Case{"https://idmsa.apple.com/appleauth/auth", true},
                       Case{"https://www.icloud.com.cn/photos", true},
                       Case{"https://example.org/", false}, Case{"about:blank", false},
                       Case{"about:blank#blocked", false}, Case{"mailto:a@example.org", false}}) {
    main_window().navigations.clear();
    probe.new_window_request("main", c.url);
    if (c.opens_here) {
      // An expected navigation is awaited and may come late; an unwanted one can only be given a
      // fixed time to show up, as in the other branch.
      ASSERT_TRUE(serve_until([&] { return !main_window().navigations.empty(); })) << c.url;
      EXPECT_EQ(main_window().navigations, std::vector<std::string>{c.url});
    } else {
      serve_for(100ms);
      EXPECT_TRUE(main_window().navigations.empty()) << c.url;
    }
  }
  // Checked after the loop, so it covers the refused addresses as well as the accepted ones.
  EXPECT_EQ(probe.labels(), std::vector<std::string>{"main"}) << "no second window";
}

}  // namespace
}  // namespace startup_test
