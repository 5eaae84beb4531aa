#include "framework/window.h"

#include <future>
#include <utility>

#include "framework/app_core.h"

namespace fw {

namespace detail {

// The application is held weakly, so a window handle kept somewhere does not keep the application
// alive; each use has to lock it and cope with null.
WindowCore::WindowCore(std::weak_ptr<AppCore> app_core, WindowOptions window_options)
    : app(std::move(app_core)), options(std::move(window_options)) {}

WindowCore::~WindowCore() = default;

std::shared_ptr<WindowCore> make_window_core(const std::shared_ptr<AppCore>& app,
                                             WindowOptions options) {
  // The native window and its signal handlers belong to the main thread, so
  // the last handle released on a worker hands the window over to it. When
  // the loop has ended the window is simply left behind.
  auto release = [](WindowCore* window) {
    auto core = window->app.lock();
    if (!core || core->on_main_thread()) {
      delete window;
      return;
    }
    // The task captures the bare pointer: no shared owner is left at this point, so the task alone
    // is responsible for the deletion.
    Status posted = core->post([window] { delete window; });
    (void)posted;
  };
  // Built from a plain new because make_shared cannot take a custom deleter.
  return std::shared_ptr<WindowCore>(new WindowCore(app, std::move(options)), release);
}

// Main thread only: it reads `gone` and `native` without a lock. Both checks come before `op`, so
// an operation may count on a native window being there.
template <class R>
R WindowCore::call_here(std::string_view step, const std::function<R(NativeWindow&)>& op) {
  if (gone) return fail(step, "the window is destroyed");
  if (!native) return fail(step, "the window is not ready");
  return op(*native);
}

// Must not block on the main thread, since the posted task could then never run; that is why the
// main thread takes the direct path. Other threads post the task and sleep until the promise is
// kept or broken.
template <class R>
R WindowCore::call(std::string_view step, std::function<R(NativeWindow&)> op) {
  auto core = app.lock();
  if (!core) return fail(step, "the application is gone");
  if (core->on_main_thread()) return call_here<R>(step, op);
  auto reply = std::make_shared<std::promise<R>>();
  auto answer = reply->get_future();
  // `self` keeps the core alive until the task has run, even when other handles are released
  // meanwhile.
  Status posted = core->post([self = shared_from_this(), step = std::string(step), op, reply] {
    reply->set_value(self->call_here<R>(step, op));
  });
  // A waiting worker must not hold the application alive, or the shutdown that drops the queued
  // task could itself be held up.
  core.reset();
  reply.reset();  // only the task holds it now: a dropped task breaks the promise
  // Checked before waiting, so that a refused post reports its own error instead of a broken
  // promise.
  if (!posted) return fail(step, posted.error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(step, "the event loop ended before the call ran");
  }
}

// For engine calls that answer through a callback. `op` only starts the work; the caller sleeps
// until the callback fills the promise. The main thread is turned away because the answer arrives
// there, and waiting would block its delivery.
template <class R>
R WindowCore::call_async(std::string_view step,
                         std::function<void(NativeWindow&, std::function<void(R)>)> op) {
  auto core = app.lock();
  if (!core) return fail(step, "the application is gone");
  if (core->on_main_thread()) return fail(step, "called on the main thread");
  auto reply = std::make_shared<std::promise<R>>();
  auto answer = reply->get_future();
  Status posted = core->post([self = shared_from_this(), step = std::string(step), op, reply] {
    if (self->gone || !self->native) {
      reply->set_value(fail(step, self->gone ? "the window is destroyed" : "the window is not ready"));
      return;
    }
    // The callback now shares ownership of the promise, so the wait outlasts this task. It may be
    // called once at most, as a second set_value throws. If it is discarded uncalled, the promise
    // breaks and the caller gets the error below.
    op(*self->native, [reply](R result) { reply->set_value(std::move(result)); });
  });
  core.reset();
  reply.reset();  // only the task holds it now: a dropped task breaks the promise
  if (!posted) return fail(step, posted.error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(step, "the browser engine gave no answer");
  }
}

// The handlers run one after another on the same event object, so a change made by one is seen by
// the next and by the caller. Nothing is delivered once the application is gone.
void WindowCore::deliver_window_event(WindowEvent& event) {
  auto core = app.lock();
  if (!core) return;
  AppHandle handle = core->handle();
  Window window(shared_from_this());
  for (const auto& handler : core->window_event_handlers) handler(handle, window, event);
}

void WindowCore::cookies_changed() {
  cookie_changes.fetch_add(1);
  wake_cookie_waiters();
}

void WindowCore::wake_cookie_waiters() {
  // Through the waiters' lock: one between its look and its sleep still
  // wakes, as it cannot be there while the lock is held here.
  { const std::lock_guard lock(cookie_change_mutex); }
  cookie_changed.notify_all();
}

// True when a handler prevented the close. The remaining handlers still run after one has done so,
// and with no application or no handlers the answer is false.
bool WindowCore::close_requested() {
  WindowEvent event;
  event.kind = WindowEvent::Kind::close_requested;
  deliver_window_event(event);
  return event.close_prevented;
}

void WindowCore::focus_changed(bool focused) {
  WindowEvent event;
  event.kind = WindowEvent::Kind::focus_changed;
  event.focused = focused;
  deliver_window_event(event);
}

// Runs its work once; a repeated or nested call returns at the first line. `gone` is set before
// anything else, so a handler of the destroyed event that uses the window gets an error instead of
// reaching the native window.
void WindowCore::destroyed() {
  if (gone) return;
  gone = true;
  auto self = shared_from_this();  // the registry may hold the last reference
  // The window leaves the registry before the event goes out, so handlers run after the removal.
  if (auto core = app.lock()) core->remove_window(this);
  WindowEvent event;
  event.kind = WindowEvent::Kind::destroyed;
  deliver_window_event(event);
}

// The window's own handler comes first, then the application-wide hooks.
void WindowCore::page_load(const PageLoadEvent& event) {
  auto core = app.lock();
  if (!core) return;
  AppHandle handle = core->handle();
  Window window(shared_from_this());
  if (options.on_page_load) options.on_page_load(handle, window, event);
  for (const auto& hook : core->page_load_handlers) hook(handle, window, event);
}

// A destroyed window cancels; a window without a handler allows.
NavigationDecision WindowCore::navigation_requested(const NavigationRequest& request) {
  if (gone) return NavigationDecision::cancel;
  return options.on_navigation ? options.on_navigation(request) : NavigationDecision::allow;
}

// True means refuse, the opposite sense to a handler that allows. Without a gate nothing is
// refused here, except on a destroyed window.
bool WindowCore::navigation_refused(const NavigationRequest& request) {
  if (gone) return true;
  return options.refuse_navigation && options.refuse_navigation(request);
}

void WindowCore::script_message(const ScriptMessage& message) {
  if (gone || !options.on_script_message) return;
  options.on_script_message(message);
}

void WindowCore::band_button_pressed(int index) {
  if (gone || !options.on_band_button) return;
  options.on_band_button(index);
}

// Without a handler of its own, the window offers the request to the plugins as if it were a
// clicked link, which is how a "_blank" link can reach the URL opener.
void WindowCore::new_window_requested(const NavigationRequest& request) {
  if (gone) return;
  // The window's own handler knows which pages it keeps: it alone decides.
  if (options.on_new_window) {
    (void)options.on_new_window(request);
    return;
  }
  (void)link_clicked(request);
}

// The plugins are asked in order and the first to return true ends the search, so an earlier
// plugin can keep a click from a later one. False means that none took it.
bool WindowCore::link_clicked(const NavigationRequest& request) {
  auto core = app.lock();
  if (gone || !core) return false;
  AppHandle handle = core->handle();
  for (const auto& plugin : core->plugins)
    if (plugin.on_link_click && plugin.on_link_click(handle, request)) return true;
  return false;
}

// Allowed when there is no handler. The event is passed by reference, so a destination the handler
// writes is there for the caller.
bool WindowCore::download(DownloadEvent& event) {
  if (!options.on_download) return true;
  Window window(shared_from_this());
  return options.on_download(window, event);
}

// False, also without a handler or after destruction, means the key was not taken. The handler
// gets a fresh Window on this same core and may keep a copy of it.
bool WindowCore::key_pressed(const KeyPress& key) {
  if (gone || !options.on_key) return false;
  Window window(shared_from_this());
  return options.on_key(window, key);
}

bool WindowCore::wheel_turned(const WheelTurn& turn) {
  if (gone || !options.on_wheel) return false;
  Window window(shared_from_this());
  return options.on_wheel(window, turn);
}

// The list is edited in place; without a handler it stays as it came.
void WindowCore::context_menu(std::vector<ContextMenuEntry>& entries) {
  if (!gone && options.on_context_menu) options.on_context_menu(entries);
}

// False leaves the failure to the engine's own error page.
bool WindowCore::load_failed(const LoadFailure& failure) {
  if (gone || !options.on_load_failed) return false;
  Window window(shared_from_this());
  return options.on_load_failed(window, failure);
}

void WindowCore::engine_process_ended(const EngineProcessEnd& end) {
  if (gone || !options.on_engine_process_ended) return;
  Window window(shared_from_this());
  options.on_engine_process_ended(window, end);
}

}  // namespace detail

// The core must not be null: the methods use it unchecked.
Window::Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

// Read directly on the calling thread, without a trip to the main thread, so the label must not
// change while handles are in use.
const std::string& Window::label() const { return core_->options.label; }

Status Window::show() {
  return core_->call<Status>("show", [](NativeWindow& w) { return w.show(); });
}
Status Window::hide() {
  return core_->call<Status>("hide", [](NativeWindow& w) { return w.hide(); });
}
Status Window::minimize() {
  return core_->call<Status>("minimize", [](NativeWindow& w) { return w.minimize(); });
}
Status Window::unminimize() {
  return core_->call<Status>("unminimize", [](NativeWindow& w) { return w.unminimize(); });
}
Status Window::maximize() {
  return core_->call<Status>("maximize", [](NativeWindow& w) { return w.maximize(); });
}
Status Window::unmaximize() {
  return core_->call<Status>("unmaximize", [](NativeWindow& w) { return w.unmaximize(); });
}
Result<bool> Window::is_maximized() {
  return core_->call<Result<bool>>("is_maximized", [](NativeWindow& w) { return w.is_maximized(); });
}
Result<bool> Window::is_minimized() {
  return core_->call<Result<bool>>("is_minimized", [](NativeWindow& w) { return w.is_minimized(); });
}
Result<bool> Window::is_visible() {
  return core_->call<Result<bool>>("is_visible", [](NativeWindow& w) { return w.is_visible(); });
}
Status Window::set_focus() {
  return core_->call<Status>("set_focus", [](NativeWindow& w) { return w.set_focus(); });
}
Status Window::present() {
  return core_->call<Status>("present", [](NativeWindow& w) { return w.present(); });
}
Status Window::set_always_on_top(bool on) {
  return core_->call<Status>("set_always_on_top",
                             [on](NativeWindow& w) { return w.set_always_on_top(on); });
}
Status Window::set_decorations(bool on) {
  return core_->call<Status>("set_decorations",
                             [on](NativeWindow& w) { return w.set_decorations(on); });
}
Status Window::set_shadow(bool on) {
  return core_->call<Status>("set_shadow", [on](NativeWindow& w) { return w.set_shadow(on); });
}
Status Window::set_background_color(Rgba color) {
  return core_->call<Status>("set_background_color",
                             [color](NativeWindow& w) { return w.set_background_color(color); });
}
Status Window::set_page_background_color(Rgba color) {
  return core_->call<Status>("set_page_background_color", [color](NativeWindow& w) {
    return w.set_page_background_color(color);
  });
}
Status Window::set_first_frame(FirstFrame look) {
  return core_->call<Status>("set_first_frame",
                             [look = std::move(look)](NativeWindow& w) { return w.set_first_frame(look); });
}

Status Window::set_style_sheets(std::vector<std::string> sheets) {
  return core_->call<Status>("set_style_sheets", [sheets = std::move(sheets)](NativeWindow& w) {
    return w.set_style_sheets(sheets);
  });
}

Status Window::print() {
  return core_->call<Status>("print", [](NativeWindow& w) { return w.print(); });
}

Status Window::set_native_opacity(double opacity) {
  return core_->call<Status>("set_native_opacity",
                             [opacity](NativeWindow& w) { return w.set_native_opacity(opacity); });
}
Status Window::destroy() {
  return core_->call<Status>("destroy", [](NativeWindow& w) { return w.destroy(); });
}
Status Window::eval(const std::string& script, const std::string& world) {
  return core_->call<Status>("eval",
                             [script, world](NativeWindow& w) { return w.eval(script, world); });
}
Status Window::navigate(const std::string& url) {
  if (url.empty()) return fail("navigate", "empty URL");
  return core_->call<Status>("navigate", [url](NativeWindow& w) { return w.navigate(url); });
}
Status Window::warm_connection(const std::string& url) {
  return core_->call<Status>("warm_connection", [url](NativeWindow& w) { return w.warm_connection(url); });
}
Result<std::string> Window::url() {
  return core_->call<Result<std::string>>("url", [](NativeWindow& w) { return w.url(); });
}
Status Window::reload() {
  return core_->call<Status>("reload", [](NativeWindow& w) { return w.reload(); });
}

Status Window::end_web_process() {
  return core_->call<Status>("end_web_process", [](NativeWindow& w) { return w.end_web_process(); });
}
Status Window::go_back() {
  return core_->call<Status>("go_back", [](NativeWindow& w) { return w.go_back(); });
}
Status Window::go_forward() {
  return core_->call<Status>("go_forward", [](NativeWindow& w) { return w.go_forward(); });
}
Status Window::set_zoom(double level) {
  if (!(level > 0)) return fail("set_zoom", "the zoom level must be above zero");
  return core_->call<Status>("set_zoom", [level](NativeWindow& w) { return w.set_zoom(level); });
}
Result<double> Window::zoom() {
  return core_->call<Result<double>>("zoom", [](NativeWindow& w) { return w.zoom(); });
}

Result<std::vector<BrowserCookie>> Window::cookies() {
  using R = Result<std::vector<BrowserCookie>>;
  // The lambda returns as soon as the listing is started; the cookies come through `reply`, which
  // wakes the caller.
  return core_->call_async<R>(
      "cookies", [](NativeWindow& w, std::function<void(R)> reply) { w.cookies(std::move(reply)); });
}

Status Window::delete_cookie(const BrowserCookie& cookie) {
  return core_->call_async<Status>(
      "delete_cookie", [cookie](NativeWindow& w, std::function<void(Status)> reply) {
        w.delete_cookie(cookie, std::move(reply));
      });
}

Status Window::clear_browsing_data() {
  return core_->call_async<Status>(
      "clear_browsing_data", [](NativeWindow& w, std::function<void(Status)> reply) {
        w.clear_browsing_data(std::move(reply));
      });
}

// Reads the counter in place, so it neither waits for the main thread nor fails after destruction.
std::uint64_t Window::cookie_changes() const { return core_->cookie_changes.load(); }

bool Window::wait_for_cookie_change(std::uint64_t seen, std::chrono::steady_clock::time_point until,
                                    const std::function<bool()>& also) const {
  std::unique_lock lock(core_->cookie_change_mutex);
  return core_->cookie_changed.wait_until(
      lock, until, [&] { return core_->cookie_changes.load() != seen || (also && also()); });
}

void Window::wake_cookie_waiters() const { core_->wake_cookie_waiters(); }

// Never waits for the main thread. The returned Status tells only whether the closure was run or
// queued: a destroyed or unready window still gives success here, and the closure receives the
// error. When the application is gone or posting fails, the error is returned and the closure is
// not called.
Status Window::with_cookie_manager(CookieManagerClosure closure) {
  auto core = core_->app.lock();
  if (!core) return fail("with_cookie_manager", "the application is gone");
  // Holds the core, since a posted run may start after the caller has released its handle.
  auto run = [self = core_, closure = std::move(closure)] {
    if (self->gone) return closure(fail("with_cookie_manager", "the window is destroyed"));
    if (!self->native) return closure(fail("with_cookie_manager", "the window is not ready"));
    self->native->with_cookie_manager(closure);
  };
  if (core->on_main_thread()) {
    run();
    return {};
  }
  Status posted = core->post(std::move(run));
  if (!posted) return fail("with_cookie_manager", posted.error());
  return {};
}

}  // namespace fw
