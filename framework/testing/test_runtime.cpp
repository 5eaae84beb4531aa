/*
 * Runs an application's core in memory, with window and tray objects that record each call instead
 * of drawing anything. The probe and the runtime share one ProbeState, which also holds the
 * recorded window and tray states, so these can still be read after the native objects are gone.
 * Control flows both ways: the core calls the runtime, which updates the state, and the probe
 * calls the core's host and sinks as a desktop would. Work advances in rounds, started by a wake
 * flag or a due timer, either from run() or from the probe's run_pending. The runtime must be
 * attached before the probe can start or drive anything.
 */
#include "framework/testing/test_runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace fw::testing {

// Declared ahead because ProbeState keeps pointers to both types; its members that look inside a
// TestWindow are defined further down, after that type is complete.
struct TestWindow;
struct TestTray;

// Owned jointly by the Probe and the TestRuntime, so either may go first. The recorded states are
// owned here, while the native window and tray objects belong to the core and are merely pointed
// to.
struct ProbeState {
  // Set by attach and cleared when the runtime is destroyed, so a null host means there is no
  // application to drive; the probe's methods test it before each use.
  RuntimeHost* host = nullptr;
  bool runtime_taken = false;

  // Crossed by other threads.
  std::mutex wake_mutex;
  // Notified when the flag is set and also when a timer is added, since a waiter must then work
  // out a new wake-up time.
  std::condition_variable woken;
  // Guarded by wake_mutex. The flag stays set until a round is about to start, so a wake that
  // arrives while nobody is waiting is not lost.
  bool wake_pending = false;
  // Timers of the loop, by the time they come due; guarded by wake_mutex.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
  std::atomic<bool> refuse_posts{false};
  std::optional<std::filesystem::path> app_data_dir;
  std::optional<std::filesystem::path> download_dir;
  std::atomic<int> instance_releases{0};
  std::atomic<int> instance_reclaims{0};

  // Main thread only.
  std::optional<int> exit_code;
  bool no_native_window = false;
  // Holds at most one entry per operation, because fail_operation removes the old one before
  // adding the new.
  std::vector<std::pair<std::string, std::string>> faults;  // operation, error
  // Each state sits behind a unique_ptr so that its address stays the same when the vector grows;
  // TestWindow, the cookie manager and queued answers keep references to it. Entries stay after a
  // destroy, and a reused label gets a second entry.
  std::vector<std::pair<std::string, std::unique_ptr<WindowState>>> windows;
  // Not owned: a TestWindow adds itself on construction and removes itself on destruction. A
  // window whose state is marked destroyed can still be listed until its object goes, which is why
  // find_live checks the mark too.
  std::vector<TestWindow*> live;
  std::vector<std::pair<std::string, std::unique_ptr<TrayState>>> trays;
  std::vector<TestTray*> live_trays;
  // The engine's answers, run after the core's tasks of the same round.
  std::vector<std::function<void()>> engine_answers;
  std::vector<std::pair<std::uint32_t, std::string>> logout_inhibits;  // id, reason
  std::uint32_t next_inhibit_id = 1;
  std::vector<std::pair<std::string, std::string>> messages;  // title, body
  std::vector<std::string> opened_urls;  // handed to the default handler, in order

  // Returns the injected error text, or null when the operation is to succeed. The pointer leads
  // into `faults`, so it must not be kept across a change to that list.
  const std::string* fault(std::string_view operation) const {
    for (const auto& [name, error] : faults)
      if (name == operation) return &error;
    return nullptr;
  }
  TestWindow* find_live(const std::string& label);
  // Tells the live window of that store, as the engine's change signal does.
  void cookies_changed(const WindowState& store);

  // Queues an engine answer for the next round, as the engine answers from the loop.
  void answer_later(std::function<void()> answer) {
    engine_answers.push_back(std::move(answer));
    std::lock_guard lock(wake_mutex);
    wake_pending = true;
    woken.notify_all();
  }
  // The core's posted tasks, then the engine's answers queued so far.
  // Sets the wake flag when a timer has come due; true when it is set.
  bool wake_pending_or_due() {
    if (!timers.empty() && timers.begin()->first <= std::chrono::steady_clock::now())
      wake_pending = true;
    return wake_pending;
  }

  // Waits until woken, a timer comes due, or `deadline`; the lock is wake_mutex's.
  bool wait_for_wake(std::unique_lock<std::mutex>& lock,
                     std::chrono::steady_clock::time_point deadline) {
    while (!wake_pending_or_due()) {
      auto until = deadline;
      // Sleeps no longer than the earliest timer. With a deadline 5000 ms away and a timer due in
      // 20 ms, the wait times out after about 20 ms; the deadline has not passed, so the loop
      // checks again, finds the timer due and returns true.
      if (!timers.empty()) until = std::min(until, timers.begin()->first);
      if (woken.wait_until(lock, until) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline)
        return wake_pending_or_due();
    }
    return true;
  }

  // One turn of the loop: posted tasks, then due timers, then engine answers. It must be called
  // without wake_mutex held, because it takes the mutex itself and the callbacks may call wake,
  // wake_after or answer_later, which take it too.
  void run_round() {
    if (host) host->run_posted_tasks();
    // Due timers are moved out under the lock and run after it is released. A timer that a task
    // adds with no delay therefore waits for the next round instead of extending this one.
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(wake_mutex);
      const auto now = std::chrono::steady_clock::now();
      while (!timers.empty() && timers.begin()->first <= now) {
        due.push_back(std::move(timers.begin()->second));
        timers.erase(timers.begin());
      }
    }
    for (auto& task : due) task();
    // The list is taken over before any answer runs, because an answer may queue another, and
    // growing the vector during the loop would invalidate its iterators. Answers queued by this
    // round's tasks and timers are included; those queued by an answer wait for the next round.
    auto answers = std::move(engine_answers);
    engine_answers.clear();
    for (auto& answer : answers) answer();
  }
};

namespace {

// Name, domain and path together identify a cookie; the other fields are left out, so a cookie
// with a new value under the same three replaces the old one.
bool same_cookie(const BrowserCookie& a, const BrowserCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// Answers like the engine: later, from the loop, and refusing a cookie
// without a domain.
class TestCookieManager final : public CookieManager {
 public:
  TestCookieManager(ProbeState& probe, WindowState& window) : probe_(probe), window_(window) {}
  void add_or_update(const BrowserCookie& cookie, StatusReply done) override {
    // The closure captures the probe state and the window state, not the manager, so the manager
    // may be released before the answer runs. The fault is looked up when the answer runs, so one
    // injected after the call but before the round still applies.
    probe_.answer_later([&probe = probe_, &window = window_, cookie, done = std::move(done)] {
      done(store(probe, window, cookie));
    });
  }

 private:
  static Status store(ProbeState& probe, WindowState& window, const BrowserCookie& cookie) {
    if (const auto* error = probe.fault("add_or_update")) return fail("add_or_update", *error);
    if (!cookie.domain || cookie.domain->empty())
      return fail("add_or_update", "the cookie has no domain");
    auto& store = window.cookies;
    // A known cookie is overwritten in its place and a new one goes to the end, so the store keeps
    // the order of first insertion and holds no duplicates made through this call.
    auto found = std::find_if(store.begin(), store.end(),
                              [&](const BrowserCookie& c) { return same_cookie(c, cookie); });
    if (found != store.end())
      *found = cookie;
    else
      store.push_back(cookie);
    // Goes through the list of live windows rather than a stored sink, since the window may have
    // been dropped between the request and this answer. The change is reported before the caller's
    // reply.
    probe.cookies_changed(window);
    return {};
  }

  ProbeState& probe_;
  WindowState& window_;
};

}  // namespace

// Stands in for a native window. Its operations pass through enter, so they are recorded and can
// be made to fail by name; the results are written to the WindowState, which outlives this object.
struct TestWindow final : NativeWindow {
  TestWindow(ProbeState& probe_state, WindowState& window_state, WindowSink& window_sink)
      : probe(probe_state), state(window_state), sink(window_sink) {
    probe.live.push_back(this);
  }
  ~TestWindow() override { std::erase(probe.live, this); }

  ProbeState& probe;
  WindowState& state;
  WindowSink& sink;

  // Records the call and answers with the injected fault, if any.
  Status enter(const char* operation) {
    // Recorded before the fault is looked up, so `calls` lists failed attempts as well.
    state.calls.emplace_back(operation);
    if (const auto* error = probe.fault(operation)) return fail(operation, *error);
    return {};
  }
  // Applies the effect only when no fault is injected, so a failed operation leaves the rest of
  // the state as it was.
  Status change(const char* operation, const std::function<void()>& effect) {
    Status status = enter(operation);
    if (status) effect();
    return status;
  }

  Status show() override {
    return change("show", [&] { state.visible = true; });
  }
  Status hide() override {
    return change("hide", [&] { state.visible = false; });
  }
  Status minimize() override {
    return change("minimize", [&] { state.minimized = true; });
  }
  Status unminimize() override {
    return change("unminimize", [&] { state.minimized = false; });
  }
  Status maximize() override {
    return change("maximize", [&] { state.maximized = true; });
  }
  Status unmaximize() override {
    return change("unmaximize", [&] { state.maximized = false; });
  }
  Result<bool> is_maximized() override {
    Status status = enter("is_maximized");
    if (!status) return std::move(status).take_error();
    return state.maximized;
  }
  Result<bool> is_minimized() override {
    Status status = enter("is_minimized");
    if (!status) return std::move(status).take_error();
    return state.minimized;
  }
  Result<bool> is_visible() override {
    Status status = enter("is_visible");
    if (!status) return std::move(status).take_error();
    return state.visible;
  }
  Status set_focus() override {
    return change("set_focus", [&] { state.focused = true; });
  }
  Status present() override {
    return change("present", [&] {
      state.visible = true;
      state.focused = true;
    });
  }
  Status set_always_on_top(bool on) override {
    return change("set_always_on_top", [&] { state.always_on_top = on; });
  }
  Status set_decorations(bool on) override {
    return change("set_decorations", [&] { state.decorations = on; });
  }
  Status set_shadow(bool on) override {
    return change("set_shadow", [&] { state.shadow = on; });
  }
  Status set_background_color(Rgba color) override {
    return change("set_background_color", [&] { state.background = color; });
  }
  Status set_page_background_color(Rgba color) override {
    return change("set_page_background_color", [&] { state.page_background = color; });
  }
  Status set_first_frame(const FirstFrame& look) override {
    return change("set_first_frame", [&] { state.first_frame = look; });
  }
  Status set_style_sheets(const std::vector<std::string>& sheets) override {
    return change("set_style_sheets", [&] { state.style_sheets = sheets; });
  }
  Status print() override {
    return change("print", [&] { ++state.print_dialogs; });
  }
  Status set_native_opacity(double opacity) override {
    Status status = enter("set_native_opacity");
    if (!status) return status;
    // A second way to fail, independent of the injected fault: the call is recorded, but the
    // opacity keeps its old value.
    if (probe.no_native_window) return fail("set_native_opacity", "no native window");
    state.opacity = opacity;
    return {};
  }
  Status destroy() override {
    Status status = change("destroy", [&] {
      state.destroyed = true;
      state.visible = false;
    });
    // Told after the state is marked, so find_live no longer finds the window while the sink runs.
    // Only the local status is used afterwards, not the window's members. An injected fault skips
    // this and leaves the window live.
    if (status) sink.destroyed();
    return status;
  }
  Status eval(const std::string& script, const std::string&) override {
    return change("eval", [&] { state.evaluated.push_back(script); });
  }
  Status navigate(const std::string& url) override {
    return change("navigate", [&] {
      state.navigations.push_back(url);
      state.url = url;
    });
  }
  Status warm_connection(const std::string& url) override {
    return change("warm_connection", [&] { state.warmed.push_back(url); });
  }
  Result<std::string> url() override {
    Status status = enter("url");
    if (!status) return std::move(status).take_error();
    return state.url;
  }
  Status reload() override { return enter("reload"); }
  Status end_web_process() override { return enter("end_web_process"); }
  Status go_back() override { return enter("go_back"); }
  Status go_forward() override { return enter("go_forward"); }
  Status set_zoom(double level) override {
    return change("set_zoom", [&] { state.zoom = level; });
  }
  Result<double> zoom() override {
    Status status = enter("zoom");
    if (!status) return std::move(status).take_error();
    return state.zoom;
  }

  void cookies(CookiesReply reply) override {
    Status status = enter("cookies");
    if (!status) return reply(std::move(status).take_error());
    reply(state.cookies);
  }
  void delete_cookie(const BrowserCookie& cookie, StatusReply reply) override {
    Status status = enter("delete_cookie");
    // The number of erased cookies serves as the condition: deleting a cookie that is not there
    // succeeds but reports no change. Unlike the cookie manager, this replies before the call
    // returns.
    if (status && std::erase_if(state.cookies,
                                [&](const BrowserCookie& c) { return same_cookie(c, cookie); }))
      sink.cookies_changed();
    reply(std::move(status));
  }
  void clear_browsing_data(StatusReply reply) override {
    Status status = change("clear_browsing_data", [&] {
      state.cookies.clear();
      // Reported even when the store was already empty, in contrast to delete_cookie.
      sink.cookies_changed();
    });
    reply(std::move(status));
  }
  void with_cookie_manager(const CookieManagerClosure& closure) override {
    // The name to inject a fault for is "cookie_manager", which differs from the method's name; it
    // is also the name that appears in `calls`.
    Status status = enter("cookie_manager");
    if (!status) return closure(std::move(status).take_error());
    closure(std::shared_ptr<CookieManager>(std::make_shared<TestCookieManager>(probe, state)));
  }
};

// There is no destroy operation for an icon: dropping the object is what removes it. The
// destructor marks the TrayState, which the probe keeps for the test to read.
struct TestTray final : NativeTray {
  TestTray(ProbeState& probe_state, TrayState& tray_state, TraySink& tray_sink)
      : probe(probe_state), state(tray_state), sink(tray_sink) {
    probe.live_trays.push_back(this);
  }
  ~TestTray() override {
    state.destroyed = true;
    state.visible = false;
    std::erase(probe.live_trays, this);
  }

  ProbeState& probe;
  TrayState& state;
  TraySink& sink;

  Status change(const char* operation, const std::function<void()>& effect) {
    state.calls.emplace_back(operation);
    if (const auto* error = probe.fault(operation)) return fail(operation, *error);
    effect();
    return {};
  }
  Status set_menu(const TrayMenu& menu) override {
    return change("set_menu", [&] { state.menu = menu; });
  }
  Status set_visible(bool visible) override {
    return change("set_visible", [&] { state.visible = visible; });
  }
};

// Finds a window that can still receive events. Skipping destroyed ones lets a label be reused
// while the old window's object still exists.
TestWindow* ProbeState::find_live(const std::string& label) {
  for (auto* window : live)
    if (window->state.options.label == label && !window->state.destroyed) return window;
  return nullptr;
}

void ProbeState::cookies_changed(const WindowState& store) {
  // Compares addresses, not labels, so a newer window with the same label is not told about a
  // change in the old one's store.
  for (auto* window : live)
    if (&window->state == &store) window->sink.cookies_changed();
}

namespace {

// The core's side of the shared state. It keeps no data of its own beyond the shared pointer, so
// what it recorded stays readable through the probe after it is destroyed.
class TestRuntime final : public Runtime {
 public:
  explicit TestRuntime(std::shared_ptr<ProbeState> probe) : probe_(std::move(probe)) {}
  ~TestRuntime() override { probe_->host = nullptr; }

  Status attach(RuntimeHost& host, const AppContext&, const std::vector<std::string>&) override {
    probe_->host = &host;
    return {};
  }

  // A real loop on the calling thread, for tests that want Application::run.
  int run() override {
    // Called before the loop's first test, so a quit during ready() ends run() without waiting.
    probe_->host->ready();
    while (!probe_->exit_code) {
      {
        std::unique_lock lock(probe_->wake_mutex);
        probe_->wait_for_wake(lock, std::chrono::steady_clock::time_point::max());
        // Cleared before the round, not after it: a wake sent while the round runs sets the flag
        // again and brings another round. Clearing it afterwards would lose that wake.
        probe_->wake_pending = false;
      }
      probe_->run_round();
    }
    return *probe_->exit_code;
  }

  void quit(int code) override {
    // The first code wins and loop_ended is called once: after quit(3), a later quit(0) changes
    // nothing. The code is stored before the host is told, so it can be read from within
    // loop_ended.
    if (probe_->exit_code) return;
    probe_->exit_code = code;
    probe_->host->loop_ended(code);
  }

  void wake() override {
    std::lock_guard lock(probe_->wake_mutex);
    probe_->wake_pending = true;
    probe_->woken.notify_all();
  }

  void wake_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard lock(probe_->wake_mutex);
    probe_->timers.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    // Does not set the wake flag, as nothing is due yet; it makes a sleeping waiter recompute its
    // time, which matters when this timer is earlier than the one it was waiting for.
    probe_->woken.notify_all();
  }

  bool reachable() const override { return !probe_->refuse_posts.load(); }

  void release_instance() override { ++probe_->instance_releases; }
  bool reclaim_instance() override {
    // Counted even when the attempt is made to fail. The result is a plain bool, so the injected
    // error text is not passed on.
    ++probe_->instance_reclaims;
    return !probe_->fault("reclaim_instance");
  }

  void show_message(const std::string& title, const std::string& body) override {
    probe_->messages.emplace_back(title, body);
  }

  Result<std::uint32_t> inhibit_logout(const std::string& reason) override {
    if (const auto* error = probe_->fault("inhibit_logout")) return fail("inhibit_logout", *error);
    // Ids start at 1 and are not reused. Two holds get 1 and 2; releasing 1 leaves the second in
    // the list, and the next hold gets 3.
    const std::uint32_t id = probe_->next_inhibit_id++;
    probe_->logout_inhibits.emplace_back(id, reason);
    return id;
  }

  void uninhibit_logout(std::uint32_t id) override {
    std::erase_if(probe_->logout_inhibits, [id](const auto& held) { return held.first == id; });
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                      WindowSink& sink) override {
    // Checked before anything is stored, so a failed creation leaves no entry for Probe::window or
    // Probe::labels to find.
    if (const auto* error = probe_->fault("create_window")) return fail("create_window", *error);
    auto state = std::make_unique<WindowState>();
    state->options = options;
    state->visible = options.visible;
    state->shadow = options.shadow;
    state->style_sheets = options.style_sheets;
    state->url = "lumenbox://localhost/" + options.page;
    // Taken before the pointer is moved into the list; moving a unique_ptr does not move the
    // object, so the reference stays good.
    WindowState& kept = *state;
    probe_->windows.emplace_back(options.label, std::move(state));
    return std::unique_ptr<NativeWindow>(std::make_unique<TestWindow>(*probe_, kept, sink));
  }

  Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& options,
                                                  TraySink& sink) override {
    if (const auto* error = probe_->fault("create_tray")) return fail("create_tray", *error);
    auto state = std::make_unique<TrayState>();
    state->options = options;
    state->menu = options.menu;
    TrayState& kept = *state;
    probe_->trays.emplace_back(options.id, std::move(state));
    return std::unique_ptr<NativeTray>(std::make_unique<TestTray>(*probe_, kept, sink));
  }

  Result<std::filesystem::path> app_data_dir() const override {
    if (!probe_->app_data_dir) return fail("app_data_dir", "no data folder in this test");
    return *probe_->app_data_dir;
  }

  std::optional<std::filesystem::path> download_dir() const override {
    return probe_->download_dir;
  }

  void open_uri(const std::string& uri, StatusReply done) override {
    Status status;
    // The outcome is fixed now and delivered in a later answer, so a fault injected after this
    // call does not affect it. A refused address is not added to `opened_urls`.
    if (const auto* error = probe_->fault("open_uri")) status = fail("open_uri", *error);
    else probe_->opened_urls.push_back(uri);
    probe_->answer_later([done = std::move(done), status = std::move(status)]() mutable {
      done(std::move(status));
    });
  }

 private:
  std::shared_ptr<ProbeState> probe_;
};

}  // namespace

Probe::Probe() : state_(std::make_shared<ProbeState>()) {}
Probe::~Probe() {
  // Handlers that captured handles keep the application alive in a cycle.
  if (state_->host) state_->host->shut_down();
  state_->engine_answers.clear();  // unanswered replies may hold handles too
}

RuntimePtr Probe::runtime() {
  state_->runtime_taken = true;
  // The unique_ptr converts to RuntimePtr through RuntimeDeleter's converting constructor, which
  // accepts the default deleter.
  return std::make_unique<TestRuntime>(state_);
}

void Probe::start(RunEventHandler on_run_event) {
  if (!state_->host) return;
  // Installed before ready() so that the handler can receive the ready event itself.
  state_->host->set_run_event_handler(std::move(on_run_event));
  state_->host->ready();
}

int Probe::run_pending(int rounds) {
  // Counts by the wake flag: a round runs everything queued so far.
  int ran = 0;
  // The host is tested again each round, because a task may destroy the application. The limit on
  // rounds stops a task that keeps queuing itself from holding the test forever.
  for (int round = 0; round < rounds && state_->host; ++round) {
    {
      std::lock_guard lock(state_->wake_mutex);
      // A timer that is not yet due does not count as work, so this returns without waiting for
      // it; wait_and_run is the call that waits.
      if (!state_->wake_pending_or_due()) break;
      state_->wake_pending = false;
    }
    state_->run_round();
    ++ran;
  }
  // The count is of rounds, not of tasks. A task that calls open_uri gets its answer in the same
  // round, but queuing that answer set the flag again, so a second round follows and the result is
  // 2.
  return ran;
}

bool Probe::wait_for_task(int timeout_ms) {
  std::unique_lock lock(state_->wake_mutex);
  // The flag is left set, so a run_pending afterwards still finds the work. A timer coming due
  // ends the wait as well.
  return state_->wait_for_wake(
      lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}

bool Probe::wait_and_run(int timeout_ms) {
  // The wait's lock is released when wait_for_task returns, before run_pending takes the same
  // mutex. False means a timeout or that no application is attached.
  return wait_for_task(timeout_ms) && run_pending() > 0;
}

void Probe::request_exit(int code) {
  if (state_->host) state_->host->exit_requested(code);
}

std::optional<int> Probe::exit_code() const { return state_->exit_code; }

void Probe::second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  if (state_->host) state_->host->second_instance(args, cwd);
}

WindowState* Probe::window(const std::string& label) {
  // The newest window of that label: a label may be reused after a destroy.
  for (auto it = state_->windows.rbegin(); it != state_->windows.rend(); ++it)
    if (it->first == label) return it->second.get();
  return nullptr;
}

std::vector<std::string> Probe::labels() const {
  std::vector<std::string> result;
  for (const auto& [label, window] : state_->windows) result.push_back(label);
  return result;
}

bool Probe::close_request(const std::string& label) {
  auto* window = state_->find_live(label);
  if (!window) return false;
  // The sink answers true to keep the window. Otherwise the state is marked before the sink hears
  // of the end, as in TestWindow::destroy, but without an entry in `calls` and without regard to a
  // "destroy" fault.
  if (window->sink.close_requested()) return true;
  window->state.destroyed = true;
  window->state.visible = false;
  window->sink.destroyed();
  return false;
}

void Probe::focus(const std::string& label, bool focused) {
  if (auto* window = state_->find_live(label)) {
    // The state changes before the sink is told, so a handler that looks at the window sees the
    // new focus.
    window->state.focused = focused;
    window->sink.focus_changed(focused);
  }
}

void Probe::cookies_changed(const std::string& label) {
  if (auto* window = state_->find_live(label)) window->sink.cookies_changed();
}

void Probe::page_load(const std::string& label, PageLoadEvent::Phase phase,
                      const std::string& url) {
  if (auto* window = state_->find_live(label)) {
    // Set for whichever phase is reported and before the sink is called, so a handler that asks
    // for the address gets this one.
    window->state.url = url;
    window->sink.page_load(PageLoadEvent{phase, url});
  }
}

bool Probe::navigation_request(const std::string& label, const std::string& url) {
  NavigationRequest request;
  request.url = url;
  return navigation_request(label, request);
}

bool Probe::navigation_request(const std::string& label, const NavigationRequest& request) {
  auto* window = state_->find_live(label);
  // The sink is asked in a fixed order, and the first objection ends it: a refused navigation is
  // not offered as a link click, and a click the application takes does not reach
  // navigation_requested. A missing window also gives false.
  if (!window || window->sink.navigation_refused(request)) return false;
  if (window->sink.link_clicked(request)) return false;
  return window->sink.navigation_requested(request) == NavigationDecision::allow;
}

void Probe::script_message(const std::string& label, const ScriptMessage& message) {
  if (auto* window = state_->find_live(label)) window->sink.script_message(message);
}

void Probe::band_button_press(const std::string& label, int index) {
  if (auto* window = state_->find_live(label)) window->sink.band_button_pressed(index);
}

void Probe::new_window_request(const std::string& label, const std::string& url) {
  NavigationRequest request;
  request.url = url;
  new_window_request(label, request);
}

void Probe::new_window_request(const std::string& label, const NavigationRequest& request) {
  if (auto* window = state_->find_live(label)) window->sink.new_window_requested(request);
}

bool Probe::download(const std::string& label, DownloadEvent& event) {
  auto* window = state_->find_live(label);
  // The event is passed on by reference, so what the sink writes into it is there for the test to
  // read afterwards.
  return window && window->sink.download(event);
}

TrayState* Probe::tray(const std::string& id) {
  for (auto it = state_->trays.rbegin(); it != state_->trays.rend(); ++it)
    if (it->first == id) return it->second.get();
  return nullptr;
}

namespace {

// Needs no check of the destroyed mark, unlike find_live: a tray is marked in its destructor,
// which also takes it off this list.
TestTray* find_live_tray(ProbeState& probe, const std::string& id) {
  for (auto* tray : probe.live_trays)
    if (tray->state.options.id == id) return tray;
  return nullptr;
}

}  // namespace

bool Probe::tray_menu_event(const std::string& id, const std::string& item_id) {
  auto* tray = find_live_tray(*state_, id);
  if (!tray) return false;
  tray->sink.menu_item_chosen(item_id);
  return true;
}

bool Probe::tray_icon_event(const std::string& id, const TrayIconEvent& event) {
  auto* tray = find_live_tray(*state_, id);
  if (!tray) return false;
  tray->sink.icon_event(event);
  return true;
}

std::vector<std::string> Probe::opened_urls() const { return state_->opened_urls; }

int Probe::instance_releases() const { return state_->instance_releases.load(); }
int Probe::instance_reclaims() const { return state_->instance_reclaims.load(); }

std::vector<std::pair<std::string, std::string>> Probe::messages() const { return state_->messages; }

std::vector<std::string> Probe::logout_inhibits() const {
  std::vector<std::string> reasons;
  for (const auto& [id, reason] : state_->logout_inhibits) reasons.push_back(reason);
  return reasons;
}

void Probe::set_app_data_dir(std::filesystem::path dir) { state_->app_data_dir = std::move(dir); }

void Probe::set_download_dir(std::filesystem::path dir) { state_->download_dir = std::move(dir); }

void Probe::fail_operation(const std::string& operation, const std::string& error) {
  // Replaces an earlier fault of the same name; fault() returns the first match, so an older entry
  // left in place would hide the new error.
  std::erase_if(state_->faults, [&](const auto& fault) { return fault.first == operation; });
  state_->faults.emplace_back(operation, error);
}

void Probe::clear_faults() {
  // Also lifts the two conditions that are not kept in the list, refused posts and the missing
  // native window. Recorded calls, counters and the configured folders stay as they are.
  state_->faults.clear();
  state_->refuse_posts = false;
  state_->no_native_window = false;
}

void Probe::refuse_posts(bool refuse) { state_->refuse_posts = refuse; }

void Probe::no_native_window(bool none) { state_->no_native_window = none; }

}  // namespace fw::testing
