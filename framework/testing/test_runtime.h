#pragma once
// An in-process runtime without a display, for unit tests of handlers.
//
// The test keeps a Probe and gives its runtime to Builder::build. The test's
// own thread is the main thread: it starts the application and runs the
// queued main-thread tasks through the probe, looks at the windows' state,
// fires the events a real window would, and injects faults the real engine
// cannot be made to show.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/runtime.h"

namespace fw::testing {

// What a window looks like to the user, as the runtime holds it.
struct WindowState {
  WindowOptions options;  // as created (handlers included)
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool always_on_top = false;
  bool decorations = true;
  bool shadow = true;
  bool destroyed = false;
  double opacity = 1.0;
  double zoom = 1.0;
  std::optional<Rgba> background;
  std::optional<Rgba> page_background;
  std::optional<FirstFrame> first_frame;   // the look set after creation
  std::vector<std::string> style_sheets;   // as created, then as replaced
  int print_dialogs = 0;
  std::string url;
  std::vector<std::string> evaluated;    // scripts, in order
  std::vector<std::string> navigations;  // URLs given to navigate(), in order
  std::vector<std::string> warmed;       // URLs given to warm_connection(), in order
  std::vector<std::string> calls;        // every operation, in order
  std::vector<BrowserCookie> cookies;    // the engine's cookie store
};

// A notification-area icon as the runtime holds it.
struct TrayState {
  TrayOptions options;  // as created (handlers included)
  TrayMenu menu;        // the menu shown now
  bool visible = true;
  bool destroyed = false;
  std::vector<std::string> calls;  // every operation, in order
};

struct ProbeState;

class Probe {
 public:
  Probe();
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The runtime to build the application with (one per probe).
  RuntimePtr runtime();

  // The loop is ready: plug-in set-ups, the set-up hook, RunEvent ready.
  // Returns at once; nothing blocks.
  void start(RunEventHandler on_run_event = {});
  // Runs the tasks queued to the main thread, including those they queue,
  // up to `rounds` rounds; returns how many ran. A round runs the posted
  // tasks, then the engine's answers (a cookie manager's replies) queued so far.
  int run_pending(int rounds = 100);
  // Waits up to `timeout_ms` for a task from another thread, then runs the
  // queue; true when something ran.
  bool wait_and_run(int timeout_ms = 5000);
  // Waits up to `timeout_ms` until a task is queued, without running it.
  bool wait_for_task(int timeout_ms = 5000);

  // An exit request from outside (a signal or the session's end).
  void request_exit(int code = 0);
  // The code the loop ended with, once an exit request has passed.
  std::optional<int> exit_code() const;
  void second_instance(const std::vector<std::string>& args, const std::string& cwd);

  // The addresses handed to the default handler, in order.
  std::vector<std::string> opened_urls() const;
  // How often the application gave up its single-instance name (thread-safe).
  int instance_releases() const;
  int instance_reclaims() const;
  // The message boxes shown so far, oldest first: title, body.
  std::vector<std::pair<std::string, std::string>> messages() const;
  // The reasons of the logout holds the application keeps now, oldest first.
  std::vector<std::string> logout_inhibits() const;

  // Windows, by label; nullptr when no such window was created.
  WindowState* window(const std::string& label);
  std::vector<std::string> labels() const;  // created, in order (destroyed ones too)

  // Events of a live window; false when there is no such live window.
  bool close_request(const std::string& label);  // true: the window stays
  void focus(const std::string& label, bool focused);
  void page_load(const std::string& label, PageLoadEvent::Phase phase, const std::string& url);
  // The engine's report that the window's cookie store changed, as after a
  // page set `WindowState::cookies` itself; the runtime's own cookie calls report theirs.
  void cookies_changed(const std::string& label);
  // A navigation of the page (main frame, no click), or one as described;
  // a link click the application takes is not followed either.
  bool navigation_request(const std::string& label, const std::string& url);  // true: allowed
  bool navigation_request(const std::string& label, const NavigationRequest& request);
  // A message on the window's script channel, as its own script posts it.
  void script_message(const std::string& label, const ScriptMessage& message);
  // A primary press on the window's drag band button `index`.
  void band_button_press(const std::string& label, int index);
  void new_window_request(const std::string& label, const std::string& url);
  void new_window_request(const std::string& label, const NavigationRequest& request);
  bool download(const std::string& label, DownloadEvent& event);  // true: allowed

  // Icons, by id; nullptr when no such icon was created.
  TrayState* tray(const std::string& id);
  // What the desktop reports of a live icon; false when there is none.
  bool tray_menu_event(const std::string& id, const std::string& item_id);
  bool tray_icon_event(const std::string& id, const TrayIconEvent& event);

  // Paths the runtime reports; without them app_data_dir fails and there is
  // no Downloads folder.
  void set_app_data_dir(std::filesystem::path dir);
  void set_download_dir(std::filesystem::path dir);

  // Faults. An operation by its name ("show", "eval", "cookies",
  // "add_or_update", "cookie_manager", "create_window", "inhibit_logout",
  // "create_tray", "set_menu", "set_visible", "open_uri" …) fails with `error`.
  void fail_operation(const std::string& operation, const std::string& error);
  void clear_faults();
  // Posting to the main thread fails from now on.
  void refuse_posts(bool refuse);
  // The window has no native window: native opacity fails.
  void no_native_window(bool none);

 private:
  std::shared_ptr<ProbeState> state_;
};

}  // namespace fw::testing
