#pragma once
// The application: builder, plug-ins, hooks, shared state, events, exit.
//
// AppHandle is a cheap, copyable handle usable from any thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/appearance.h"
#include "framework/context.h"
#include "framework/logout_inhibit.h"
#include "framework/result.h"
#include "framework/runtime_handle.h"
#include "framework/tray.h"
#include "framework/window.h"

namespace fw {

class AppHandle;

struct RunEvent {
  enum class Kind { ready, exit_requested, exit };
  Kind kind = Kind::ready;
  int exit_code = 0;
  bool exit_prevented = false;
  void prevent_exit() { exit_prevented = true; }
};

using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;
using SetupHook = std::function<Status(AppHandle&)>;
using EventListener = std::function<void(const nlohmann::json& payload)>;
using SecondInstanceHandler =
    std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;

// A service added to the application before it is built. Every hook is optional.
struct Plugin {
  std::string name;
  // Runs on the main thread when the event loop is ready, before the set-up hook.
  std::function<Status(AppHandle&)> setup;
  std::function<void(AppHandle&, RunEvent&)> on_run_event;
  // A second launch of the program reached this, the first one.
  SecondInstanceHandler on_second_instance;
  // A click on a link in a window's page, before the page follows it (or, in
  // a window without a new-window handler, before a new window is refused).
  // True when the plug-in took it: the page does not follow it.
  std::function<bool(AppHandle&, const NavigationRequest&)> on_link_click;
};

// The single-instance service: a second launch calls `handler` here and exits.
Plugin single_instance_plugin(SecondInstanceHandler handler);

namespace detail {
struct AppCore;
}

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppCore> core);

  // Shared state, one object per type.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(find_state(typeid(T)));
  }
  // Registers the object unless one of its type is there already; true when stored.
  template <class T>
  bool manage(std::shared_ptr<T> object) const {
    return store_state(typeid(T), std::move(object));
  }
  // The object of its type, made with its defaults and registered on first use.
  template <class T>
  std::shared_ptr<T> state_or_make() const {
    if (auto existing = state<T>()) return existing;
    manage(std::make_shared<T>());  // another thread may have won; its object is kept
    return state<T>();
  }

  // Queues the task to the main thread; an error when it cannot be queued.
  Status post(std::function<void()> task) const;
  // Queues the task to the main thread to run once `delay` has passed: a
  // timer of the main loop, for waits that need no thread of their own.
  Status post_after(std::chrono::milliseconds delay, std::function<void()> task) const;
  bool on_main_thread() const;

  // Application-wide events. Listeners run on the emitting thread.
  void emit(std::string_view event, const nlohmann::json& payload) const;
  std::uint64_t listen(std::string event, EventListener listener) const;
  void unlisten(std::uint64_t id) const;

  // Raises an exit request; the run-event handler may prevent it.
  void exit(int code) const;
  // Ends this process and starts the program again with the same arguments:
  // the program at the path this one was started from, as it is now.
  // Returns when nothing started, owning the single-instance name again (or,
  // should another instance have taken it meanwhile, with an exit requested).
  void restart() const;
  // The same, but starts the program at `executable` (a newly installed
  // version). Returns when it cannot be started, with nothing else tried: the
  // caller decides what a failed update goes back to.
  void restart(const std::filesystem::path& executable) const;
  // The program this process was started from, as recorded at start (a later
  // installation may have replaced or removed it since).
  std::filesystem::path executable() const;
  // Queues an information message box (one OK button, no owner window) to
  // the main thread and returns at once; an error when it cannot be queued.
  Status show_message(std::string title, std::string body) const;
  // Hands the address to the desktop's default handler without waiting; the
  // outcome reaches `done`, when given, on the main thread (or at once when
  // the main thread cannot be reached). See url_opener.h.
  void open_uri(std::string uri, StatusReply done) const;
  // Main thread only: the session's logout waits while the hold lives.
  Result<LogoutInhibit> inhibit_logout(const std::string& reason) const;

  // Main thread only.
  Result<Window> create_window(WindowOptions options) const;
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;
  // Main thread only. Ids are unique: a second icon of an id is refused.
  Result<Tray> create_tray(TrayOptions options) const;
  std::optional<Tray> tray(std::string_view id) const;
  // The colour scheme and contrast the program shows, in one place for every
  // window and look: pages' `prefers-color-scheme` follows it in every
  // window at once, without a reload. Main thread only.
  void set_appearance(const Appearance& appearance) const;
  // What set_appearance set last (no preference before); any thread.
  Appearance appearance() const;
  // The toolkit's own say of the scheme, as the desktop had it before the
  // program set any; any thread.
  ColorScheme toolkit_color_scheme() const;

  // Main thread only: a notification-area host shows icons right now. Asked
  // each time, as a desktop may start or stop hosting them at any moment.
  bool tray_host_present() const;

  Result<std::filesystem::path> app_data_dir() const;
  std::optional<std::filesystem::path> download_dir() const;

  const AppContext& context() const;
  const std::vector<std::string>& args() const;  // without the program name

 private:
  // Takes the single-instance name back after a restart that failed; ends
  // the program when another instance took it meanwhile.
  void after_failed_restart() const;
  std::shared_ptr<void> find_state(std::type_index type) const;
  bool store_state(std::type_index type, std::shared_ptr<void> object) const;
  std::shared_ptr<detail::AppCore> core_;
};

class Application {
 public:
  explicit Application(std::shared_ptr<detail::AppCore> core);
  AppHandle handle() const;
  // Runs the event loop until an exit request passes; returns the exit code.
  // The caller then ends the process with end_process(code).
  int run(RunEventHandler on_run_event);

 private:
  std::shared_ptr<detail::AppCore> core_;
};

// Flushes standard output and error and ends the process with `code` at once.
// Detached worker threads may still be running, so no static destructors run.
[[noreturn]] void end_process(int code);

class Builder {
 public:
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& on_page_load(PageLoadHandler handler);
  Result<Application> build(AppContext context, RuntimePtr runtime,
                            std::vector<std::string> args);

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  std::vector<WindowEventHandler> window_event_handlers_;
  std::vector<PageLoadHandler> page_load_handlers_;
};

}  // namespace fw
