#pragma once
// The runtime interface the framework's core talks to. Two runtimes implement
// it: the GTK one (framework/gtk/) and the in-process one for tests
// (framework/testing/). Not for use above framework/.
//
// Everything here runs on the main thread unless marked thread-safe.
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/browser_cookie.h"
#include "framework/context.h"
#include "framework/result.h"
#include "framework/tray.h"
#include "framework/window.h"

namespace fw {

// What a native window reports to the core. Calls come on the main thread.
class WindowSink {
 public:
  virtual ~WindowSink() = default;
  // True when a handler prevented the close; the runtime then keeps the window.
  virtual bool close_requested() = 0;
  virtual void focus_changed(bool focused) = 0;
  // The native window is gone; its operations fail from now on.
  virtual void destroyed() = 0;
  virtual void page_load(const PageLoadEvent& event) = 0;
  // The engine's cookie store changed (by a page, a response or a call).
  virtual void cookies_changed() {}
  virtual NavigationDecision navigation_requested(const NavigationRequest& request) = 0;
  // Asked before the frame is known; true refuses the navigation at once.
  virtual bool navigation_refused(const NavigationRequest&) { return false; }
  // A message on the window's script channel.
  virtual void script_message(const ScriptMessage&) {}
  // A primary press on a drag band button (DragBand::button_width).
  virtual void band_button_pressed(int) {}
  virtual void new_window_requested(const NavigationRequest& request) = 0;  // always denied
  // Asked before the engine follows a link in the page; true when the
  // application took the click and the page must not follow it.
  virtual bool link_clicked(const NavigationRequest& request) = 0;
  // requested: the handler may change `destination`; true lets it proceed.
  virtual bool download(DownloadEvent& event) = 0;
  // True when the application took the key or the turn from the page.
  virtual bool key_pressed(const KeyPress&) { return false; }
  virtual bool wheel_turned(const WheelTurn&) { return false; }
  virtual void context_menu(std::vector<ContextMenuEntry>&) {}
  // True when the application shows its own page instead of the engine's.
  virtual bool load_failed(const LoadFailure&) { return false; }
  virtual void engine_process_ended(const EngineProcessEnd&) {}
};

using CookiesReply = std::function<void(Result<std::vector<BrowserCookie>>)>;

// One window with its web view, owned by the core. Main thread only.
// Destroying it must not call the sink any more.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status set_focus() = 0;
  virtual Status present() = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_decorations(bool on) = 0;
  virtual Status set_shadow(bool on) = 0;
  virtual Status set_background_color(Rgba color) = 0;
  virtual Status set_page_background_color(Rgba color) = 0;
  virtual Status set_native_opacity(double opacity) = 0;
  virtual Status set_first_frame(const FirstFrame& look) = 0;
  virtual Status set_style_sheets(const std::vector<std::string>& sheets) = 0;
  virtual Status print() = 0;
  // Closes the native window for good; the sink's destroyed() follows.
  virtual Status destroy() = 0;

  virtual Status eval(const std::string& script, const std::string& world) = 0;
  virtual Status navigate(const std::string& url) = 0;
  virtual Status warm_connection(const std::string& url) = 0;
  virtual Result<std::string> url() = 0;
  virtual Status reload() = 0;
  // Ends the page's web process; the next load starts a new one.
  virtual Status end_web_process() = 0;
  virtual Status go_back() = 0;
  virtual Status go_forward() = 0;
  virtual Status set_zoom(double level) = 0;
  virtual Result<double> zoom() = 0;

  // Asynchronous: the reply comes on the main thread, exactly once.
  virtual void cookies(CookiesReply reply) = 0;
  virtual void delete_cookie(const BrowserCookie& cookie, StatusReply reply) = 0;
  virtual void clear_browsing_data(StatusReply reply) = 0;
  // Runs the closure now with the engine's cookie store.
  virtual void with_cookie_manager(const CookieManagerClosure& closure) = 0;
};

// What a notification-area icon reports to the core, on the main thread.
class TraySink {
 public:
  virtual ~TraySink() = default;
  virtual void menu_item_chosen(const std::string& item_id) = 0;
  virtual void icon_event(const TrayIconEvent& event) = 0;
};

// One notification-area icon, owned by the core. Main thread only.
// Destroying it takes it off the desktop and must not call the sink any more.
class NativeTray {
 public:
  virtual ~NativeTray() = default;
  virtual Status set_menu(const TrayMenu& menu) = 0;
  virtual Status set_visible(bool visible) = 0;
};

// What the runtime reports to the core.
class RuntimeHost {
 public:
  virtual ~RuntimeHost() = default;
  virtual void set_run_event_handler(RunEventHandler handler) = 0;
  // The loop runs: plug-in set-ups, the set-up hook, then RunEvent ready.
  virtual void ready() = 0;
  // An exit request from outside (signal, session end); the handlers may
  // prevent it. When it passes, the core calls Runtime::quit.
  virtual void exit_requested(int code) = 0;
  virtual void second_instance(const std::vector<std::string>& args, const std::string& cwd) = 0;
  // Runs the tasks posted to the main thread so far. Re-entrant.
  virtual void run_posted_tasks() = 0;
  // The loop has ended: RunEvent exit; posting fails from now on. Idempotent.
  virtual void loop_ended(int code) = 0;
  // Ends the loop (code 0) if it still runs and drops every handler,
  // listener, shared state and window, which breaks the reference cycles of
  // handles captured in handlers. For runtimes that end before the process.
  virtual void shut_down() = 0;
};

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Called once by Builder::build, on the main thread, before anything else.
  virtual Status attach(RuntimeHost& host, const AppContext& context,
                        const std::vector<std::string>& args) = 0;
  // Runs the loop; calls host.ready() once it runs; returns the code given to
  // quit(). Blocks.
  virtual int run() = 0;
  virtual void quit(int code) = 0;
  // Thread-safe: schedule host.run_posted_tasks() on the main thread soon.
  virtual void wake() = 0;
  // Thread-safe: runs `task` on the main thread once `delay` has passed, by
  // the main loop's own clock; no thread waits for it.
  virtual void wake_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Main thread: whether a notification-area host (a StatusNotifierWatcher)
  // is there to show the icon at this moment.
  virtual bool tray_host_present() const { return true; }
  // Main thread: sets the toolkit so that pages take `scheme` from now on.
  virtual void apply_color_scheme(ColorScheme) {}
  // Thread-safe: the toolkit's own say, before apply_color_scheme changed it.
  virtual ColorScheme toolkit_color_scheme() const { return ColorScheme::no_preference; }
  // Thread-safe: false when the main thread cannot take tasks at all.
  virtual bool reachable() const { return true; }
  // Thread-safe: gives up the single-instance name, so that a program started
  // next becomes the first instance. Called before a restart.
  virtual void release_instance() = 0;
  // Thread-safe: takes the name back after a restart that did not happen;
  // false when another process holds it now.
  virtual bool reclaim_instance() = 0;
  // Holds the session's logout back until uninhibit_logout(id). For work the
  // end of the session must wait for.
  virtual Result<std::uint32_t> inhibit_logout(const std::string& reason) = 0;
  virtual void uninhibit_logout(std::uint32_t id) = 0;
  // Shows an information message box with one OK button and no owner
  // window; returns without waiting for the user.
  virtual void show_message(const std::string& title, const std::string& body) = 0;

  virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                              WindowSink& sink) = 0;
  virtual Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& options,
                                                          TraySink& sink) = 0;

  // Hands the address to the desktop's default handler for its scheme
  // without blocking; the outcome reaches `done` on the main thread.
  virtual void open_uri(const std::string& uri, StatusReply done) = 0;

  // Thread-safe.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual std::optional<std::filesystem::path> download_dir() const = 0;
};

}  // namespace fw
