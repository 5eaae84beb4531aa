/*
 * Carries the application from build to exit and lets other threads reach its main thread. Builder
 * moves the registered hooks into one core, which Application and the copies of AppHandle share by
 * shared pointer and forward to. Work for the main thread waits in a queue until the runtime is
 * woken to run it. The queue, states, listeners, windows and appearance each have their own mutex,
 * and handlers and tasks run with none of these held. The order is build, run, ready, exit
 * requests, loop_ended and shut_down; flags let ready and loop_ended take effect once only.
 */
#include "framework/app.h"

#include <cstdio>
#include <utility>

#include "framework/app_core.h"
#include "framework/process.h"

namespace fw {

namespace detail {

namespace {

// A set-up failure leaves the application half-built: nothing sensible can
// run, so the process ends the way a failed start does.
[[noreturn]] void abort_start(const AppContext& context, const std::string& error) {
  const char* name = context.product_name.empty() ? "application" : context.product_name.c_str();
  std::fprintf(stderr, "%s: start-up aborted: set-up failed: %s\n", name, error.c_str());
  end_process(101);
}

}  // namespace

// Stores the value before the runtime applies it, and applies it with the mutex released, so code
// reached from the runtime can call appearance() without deadlock and gets the new value.
void AppCore::set_appearance(const Appearance& appearance) {
  {
    std::lock_guard lock(appearance_mutex_);
    appearance_ = appearance;
  }
  runtime->apply_color_scheme(appearance.scheme);
}

Appearance AppCore::appearance() {
  std::lock_guard lock(appearance_mutex_);
  return appearance_;
}

Status AppCore::post(std::function<void()> task) {
  bool wake = false;
  {
    // The closed check and the push share one lock, so no task can slip in after loop_ended has
    // closed and emptied the queue.
    std::lock_guard lock(task_mutex_);
    if (tasks_closed_) return fail("post", "the event loop has ended");
    if (!runtime->reachable()) return fail("post", "the main thread cannot be reached");
    // Only the post that finds the queue empty wakes the loop, since run_posted_tasks takes
    // everything at once. Three posts before the loop gets round to them give one wake, and that
    // run executes all three in order.
    wake = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  if (wake) runtime->wake();
  return {};
}

Status AppCore::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(task_mutex_);
    if (tasks_closed_) return fail("post_after", "the event loop has ended");
  }
  // A timer that comes due after the loop ended finds the queue closed.
  std::weak_ptr<AppCore> weak = weak_from_this();
  // The timer holds the core weakly, so a long delay does not keep the application alive. The task
  // never enters the queue: it runs straight from the timer, after the lock is released, so it may
  // post again.
  runtime->wake_after(delay, [weak, task = std::move(task)]() mutable {
    auto core = weak.lock();
    if (!core) return;
    {
      std::lock_guard lock(core->task_mutex_);
      if (core->tasks_closed_) return;
    }
    task();
  });
  return {};
}

// Takes the whole queue in one swap and runs it unlocked, so a task may post. What it posts lands
// in the emptied queue, wakes the loop again and runs in a later batch, so a task that keeps
// reposting itself cannot hold this loop forever.
void AppCore::run_posted_tasks() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(task_mutex_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
}

// Null means that nothing of the type is stored. The pointer has lost its type, so the caller's
// cast back is right only because manage() files each object under the type it was given as.
std::shared_ptr<void> AppCore::find_state(std::type_index type) {
  std::lock_guard lock(state_mutex_);
  auto found = states_.find(type);
  return found == states_.end() ? nullptr : found->second;
}

bool AppCore::store_state(std::type_index type, std::shared_ptr<void> object) {
  // A null object is refused, which keeps a null from find_state unambiguous.
  if (!object) return false;
  std::lock_guard lock(state_mutex_);
  // emplace leaves an existing entry alone: the first object of a type stays and later ones get
  // false.
  return states_.emplace(type, std::move(object)).second;
}

void AppCore::emit(std::string_view event, const nlohmann::json& payload) {
  // Copied so a listener may listen, unlisten or emit without deadlock.
  std::vector<std::shared_ptr<EventListener>> targets;
  {
    std::lock_guard lock(listener_mutex_);
    for (const auto& listener : listeners_)
      if (listener.event == event) targets.push_back(listener.call);
  }
  // The snapshot shares ownership of each callable, so one that is unlistened during this loop
  // stays alive and is still called for this event. One added meanwhile first hears the next
  // event.
  for (const auto& target : targets) (*target)(payload);
}

std::uint64_t AppCore::listen(std::string event, EventListener listener) {
  std::lock_guard lock(listener_mutex_);
  // Ids only count up and are not reused after unlisten, so an old id cannot remove a newer
  // listener.
  const std::uint64_t id = next_listener_id_++;
  listeners_.push_back(
      Listener{id, std::move(event), std::make_shared<EventListener>(std::move(listener))});
  return id;
}

void AppCore::unlisten(std::uint64_t id) {
  // Declared before the lock because locals are destroyed in reverse order: the mutex is free
  // again when the listener's captures go, and their destructors may call back in here. An unknown
  // id changes nothing.
  std::shared_ptr<EventListener> released;  // destroyed outside the lock
  std::lock_guard lock(listener_mutex_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->id == id) {
      released = std::move(it->call);
      listeners_.erase(it);
      return;
    }
  }
}

void AppCore::add_window(std::shared_ptr<WindowCore> window) {
  std::lock_guard lock(window_mutex_);
  windows_.push_back(std::move(window));
}

void AppCore::remove_window(const WindowCore* window) {
  std::shared_ptr<WindowCore> released;  // may be the last reference
  {
    std::lock_guard lock(window_mutex_);
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if (it->get() == window) {
        // Moved out before the erase, so the window is destroyed after the block has released the
        // mutex and its destructor can use the window list.
        released = std::move(*it);
        windows_.erase(it);
        break;
      }
    }
  }
}

std::shared_ptr<WindowCore> AppCore::find_window(std::string_view label) {
  std::lock_guard lock(window_mutex_);
  for (const auto& window : windows_)
    if (window->options.label == label) return window;
  return nullptr;
}

// Returns a copy that shares ownership, so callers can loop over it unlocked while windows come
// and go.
std::vector<std::shared_ptr<WindowCore>> AppCore::all_windows() {
  std::lock_guard lock(window_mutex_);
  return windows_;
}

// One event object passes through the plug-ins in the order they were added and then the
// application's handler, so each sees what earlier ones changed. A prevent_exit() by a plug-in is
// already visible to the handler.
void AppCore::deliver_run_event(RunEvent& event) {
  AppHandle app = handle();
  for (const auto& plugin : plugins)
    if (plugin.on_run_event) plugin.on_run_event(app, event);
  if (run_event_handler) run_event_handler(app, event);
}

void AppCore::ready() {
  if (ready_done_ || loop_done_) return;
  // Set before the hooks run, so a nested call during set-up returns at once instead of setting
  // the plug-ins up twice.
  ready_done_ = true;
  AppHandle app = handle();
  for (const auto& plugin : plugins) {
    if (!plugin.setup) continue;
    Status status = plugin.setup(app);
    if (!status) abort_start(context, "plug-in " + plugin.name + ": " + status.error());
  }
  // Runs after the plug-ins' set-up, so it can rely on state they registered. The ready event
  // follows only when every set-up has succeeded.
  if (setup_hook) {
    Status status = setup_hook(app);
    if (!status) abort_start(context, status.error());
  }
  RunEvent event;
  event.kind = RunEvent::Kind::ready;
  deliver_run_event(event);
}

void AppCore::exit_requested(int code) {
  if (loop_done_) return;
  RunEvent event;
  event.kind = RunEvent::Kind::exit_requested;
  event.exit_code = code;
  deliver_run_event(event);
  // Read after all handlers have had their say; the loop is told to quit only if none left the
  // exit prevented.
  if (!event.exit_prevented) runtime->quit(code);
}

void AppCore::second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  AppHandle app = handle();
  for (const auto& plugin : plugins)
    if (plugin.on_second_instance) plugin.on_second_instance(app, args, cwd);
}

// Reached from both run() and shut_down(); the first call wins and its code is the one the exit
// event carries. Setting exit_prevented has no effect at this stage.
void AppCore::loop_ended(int code) {
  if (loop_done_) return;
  loop_done_ = true;
  std::deque<std::function<void()>> dropped;  // waiting callers see a broken promise
  {
    std::lock_guard lock(task_mutex_);
    tasks_closed_ = true;
    dropped.swap(tasks_);
  }
  // Destroyed outside the lock, as a task's captures may call post() when they go. The queue is
  // already closed, so such a post gets an error, as does one from an exit handler below.
  dropped.clear();
  RunEvent event;
  event.kind = RunEvent::Kind::exit;
  event.exit_code = code;
  deliver_run_event(event);
}

// Breaks the ownership cycles between the core and handlers that captured an AppHandle. Everything
// is swapped into locals, which are destroyed in reverse order with no mutex held: windows first,
// then states, listeners and handlers, the plug-ins after them and `self` last. Code run by those
// destructors finds the members already empty.
void AppCore::shut_down() {
  auto self = shared_from_this();  // the handlers may hold the last handles
  // Does nothing after a normal run, which has already reported its own code; 0 is used only if
  // the loop end was never reported.
  loop_ended(0);
  std::vector<Plugin> old_plugins;
  old_plugins.swap(plugins);
  SetupHook old_setup;
  old_setup.swap(setup_hook);
  std::vector<WindowEventHandler> old_window_handlers;
  old_window_handlers.swap(window_event_handlers);
  std::vector<PageLoadHandler> old_page_handlers;
  old_page_handlers.swap(page_load_handlers);
  RunEventHandler old_run_handler;
  old_run_handler.swap(run_event_handler);
  std::vector<Listener> old_listeners;
  {
    std::lock_guard lock(listener_mutex_);
    old_listeners.swap(listeners_);
  }
  std::unordered_map<std::type_index, std::shared_ptr<void>> old_states;
  {
    std::lock_guard lock(state_mutex_);
    old_states.swap(states_);
  }
  std::vector<std::shared_ptr<WindowCore>> old_windows;
  {
    std::lock_guard lock(window_mutex_);
    old_windows.swap(windows_);
  }
}

}  // namespace detail

Plugin single_instance_plugin(SecondInstanceHandler handler) {
  Plugin plugin;
  plugin.name = "single-instance";
  plugin.on_second_instance = std::move(handler);
  return plugin;
}

// ---- AppHandle ----

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
  return core_->find_state(type);
}

bool AppHandle::store_state(std::type_index type, std::shared_ptr<void> object) const {
  return core_->store_state(type, std::move(object));
}

Status AppHandle::post(std::function<void()> task) const { return core_->post(std::move(task)); }

Status AppHandle::post_after(std::chrono::milliseconds delay, std::function<void()> task) const {
  return core_->post_after(delay, std::move(task));
}

bool AppHandle::on_main_thread() const { return core_->on_main_thread(); }

bool AppHandle::tray_host_present() const { return core_->runtime->tray_host_present(); }

void AppHandle::set_appearance(const Appearance& appearance) const { core_->set_appearance(appearance); }

Appearance AppHandle::appearance() const { return core_->appearance(); }

ColorScheme AppHandle::toolkit_color_scheme() const { return core_->runtime->toolkit_color_scheme(); }

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  core_->emit(event, payload);
}

std::uint64_t AppHandle::listen(std::string event, EventListener listener) const {
  return core_->listen(std::move(event), std::move(listener));
}

void AppHandle::unlisten(std::uint64_t id) const { core_->unlisten(id); }

void AppHandle::exit(int code) const {
  // Always through the queue, so the handlers never run inside the caller's
  // own handler; when the loop has ended there is nothing left to stop.
  std::weak_ptr<detail::AppCore> weak = core_;
  (void)core_->post([weak, code] {
    if (auto core = weak.lock()) core->exit_requested(code);
  });
}

void AppHandle::restart() const {
  // The new process must find the single-instance name free, or it hands its
  // command line over and ends: give the name up now rather than leave it to
  // the bus to notice the exec closing this connection.
  core_->runtime->release_instance();
  detail::restart_process(core_->executable, program_name(core_->context), core_->args, true);
  // Reached only when no new program took over this process.
  after_failed_restart();
}

void AppHandle::restart(const std::filesystem::path& executable) const {
  core_->runtime->release_instance();
  detail::restart_process(executable, program_name(core_->context), core_->args, false);
  after_failed_restart();
}

void AppHandle::after_failed_restart() const {
  // Carrying on without the name would let the next launch run a second
  // instance on the same files.
  if (core_->runtime->reclaim_instance()) return;
  std::fprintf(stderr, "[restart] another instance took over: ending\n");
  // This is the member function: it queues an exit request and returns, so the run-event handler
  // still gets its say.
  exit(0);
}

std::filesystem::path AppHandle::executable() const { return core_->executable; }

Status AppHandle::show_message(std::string title, std::string body) const {
  std::weak_ptr<detail::AppCore> weak = core_;
  return core_->post([weak, title = std::move(title), body = std::move(body)] {
    if (auto core = weak.lock()) core->runtime->show_message(title, body);
  });
}

void AppHandle::open_uri(std::string uri, StatusReply done) const {
  // Calling an empty std::function throws, so the wrapper makes `done` optional for both paths
  // below.
  auto reply = [done = std::move(done)](Status status) {
    if (done) done(std::move(status));
  };
  if (core_->on_main_thread()) {
    core_->runtime->open_uri(uri, std::move(reply));
    return;
  }
  std::weak_ptr<detail::AppCore> weak = core_;
  // The task takes copies of `uri` and `reply`, because `reply` is needed here again when the post
  // fails.
  Status posted = core_->post([weak, uri, reply]() mutable {
    if (auto core = weak.lock()) core->runtime->open_uri(uri, std::move(reply));
  });
  if (!posted) reply(std::move(posted));
}

Result<Window> AppHandle::create_window(WindowOptions options) const {
  // Keeping creation on one thread means no other call can take the label between the check below
  // and add_window.
  if (!core_->on_main_thread()) return fail("create_window", "not on the main thread");
  if (options.label.empty()) return fail("create_window", "the window needs a label");
  if (core_->find_window(options.label))
    return fail("create_window", "a window labelled \"" + options.label + "\" exists already");
  auto window = detail::make_window_core(core_, std::move(options));
  auto native = core_->runtime->create_window(window->options, *window);
  if (!native) return std::move(native).take_error();
  window->native = std::move(native).value();
  // Registered only once the native window exists. On failure the local pointer drops the
  // half-made window and its label stays free for another try.
  core_->add_window(window);
  return Window(window);
}

std::optional<Window> AppHandle::window(std::string_view label) const {
  if (auto found = core_->find_window(label)) return Window(found);
  return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
  std::vector<Window> result;
  for (auto& window : core_->all_windows()) result.emplace_back(window);
  return result;
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  return core_->runtime->app_data_dir();
}

std::optional<std::filesystem::path> AppHandle::download_dir() const {
  return core_->runtime->download_dir();
}

// This and args() return references into the core, valid only while something keeps the core
// alive.
const AppContext& AppHandle::context() const { return core_->context; }

const std::vector<std::string>& AppHandle::args() const { return core_->args; }

// ---- Application ----

Application::Application(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

AppHandle Application::handle() const { return AppHandle(core_); }

int Application::run(RunEventHandler on_run_event) {
  // Set before the loop starts, so the handler does not miss the ready event.
  core_->set_run_event_handler(std::move(on_run_event));
  const int code = core_->runtime->run();
  core_->loop_ended(code);
  return code;
}

// ---- Builder ----

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_handlers_.push_back(std::move(handler));
  return *this;
}

Builder& Builder::on_page_load(PageLoadHandler handler) {
  page_load_handlers_.push_back(std::move(handler));
  return *this;
}

// Moves the hooks out of the builder, so a builder serves for one build. Call it on the thread
// that will run the loop, as that thread is recorded as the main one.
Result<Application> Builder::build(AppContext context, RuntimePtr runtime,
                                   std::vector<std::string> args) {
  if (!runtime) return fail("build", "no runtime");
  auto core = std::make_shared<detail::AppCore>();
  core->context = std::move(context);
  core->args = std::move(args);
  core->runtime = std::move(runtime);
  core->main_thread = std::this_thread::get_id();
  core->executable = detail::current_executable();
  core->plugins = std::move(plugins_);
  core->setup_hook = std::move(setup_);
  core->window_event_handlers = std::move(window_event_handlers_);
  core->page_load_handlers = std::move(page_load_handlers_);
  // Comes last because the runtime receives the core here and may use it: context, arguments,
  // plug-ins and handlers must be in place.
  Status attached = core->runtime->attach(*core, core->context, core->args);
  if (!attached) return fail("build", attached.error());
  return Application(std::move(core));
}

}  // namespace fw
