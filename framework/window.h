#pragma once
// A window of the application with its one embedded web view.
//
// A Window is a cheap, copyable handle that may be used from any thread.
// Called on the main thread an operation runs at once; called from another
// thread it is posted to the main thread and the caller waits for the reply.
// Operations that wait for the browser engine (cookies) must not be called on
// the main thread: there they return an error instead of deadlocking.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/browser_cookie.h"
#include "framework/result.h"

namespace fw {

class AppHandle;
class Window;

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// What a window draws itself from its first frame until its web view has
// shown the first page: the page's background and a line of text, centred.
struct FirstFrame {
  std::string text;
  Rgba background;
  Rgba foreground;
};

struct PageLoadEvent {
  enum class Phase { started, finished };
  Phase phase = Phase::started;
  std::string url;
};

struct WindowEvent {
  enum class Kind { close_requested, focus_changed, destroyed, other };
  Kind kind = Kind::other;
  bool focused = false;  // focus_changed: the new focus state
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

struct DownloadEvent {
  // progress: a few times a second while bytes arrive, after `requested`
  // allowed it and before `finished`.
  enum class Kind { requested, progress, finished };
  Kind kind = Kind::requested;
  // The same for every event of one download, and never reused in a run.
  std::uint64_t id = 0;
  std::string url;
  // requested: the engine's proposed target; the handler may replace it.
  // Returning false refuses the download; it then finishes as failed.
  std::filesystem::path destination;
  // requested: the handler created `destination` itself, empty, for this
  // download, so the engine may write over that file (and only that one). An
  // unreserved destination that exists makes the download fail instead.
  bool destination_reserved = false;
  // finished: the path written on success, or the one it was meant for on
  // failure when there was one; and whether the download succeeded.
  std::optional<std::filesystem::path> path;
  bool success = false;
  // finished without success: stopped by `cancel`, not failed; otherwise
  // why it failed, as the engine says it.
  bool cancelled = false;
  std::string error;
  // progress and finished: the bytes received so far, and the whole size
  // when the server sent it.
  std::uint64_t received_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  // requested and progress: stops the download (main thread); it then
  // finishes as cancelled with its partial file and reserved name removed.
  // Does nothing once it has finished.
  std::function<void()> cancel;
};

// A page load of the main frame that did not bring the page.
struct LoadFailure {
  enum class Kind {
    name_not_resolved,  // the host's name did not resolve
    unreachable,        // refused, reset, timed out, no route
    untrusted,          // the TLS certificate or handshake failed
    server_error,       // the server answered with a 5xx status
    other,
  };
  Kind kind = Kind::other;
  std::string url;
  int http_status = 0;  // server_error: the status
  std::string detail;   // the engine's own words, for diagnostics only
};

// One of the engine's helper processes ended by itself.
struct EngineProcessEnd {
  enum class Process { web, network };
  enum class Reason { crashed, memory_limit };
  Process process = Process::web;
  Reason reason = Reason::crashed;
};

enum class NewWindowResponse { deny };
enum class NavigationDecision { allow, cancel };

struct KeyModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool meta = false;  // the Super or Meta key
};

// A navigation, or a page's wish for a new window, as the page asked for it.
struct NavigationRequest {
  std::string url;
  // The top-level page's own navigation; false for a frame within the page.
  bool main_frame = true;
  // The user clicked or typed to cause it, rather than a script by itself.
  bool user_gesture = false;
  // The mouse button of the click that caused it (1 primary, 2 middle,
  // 3 secondary), 0 when no click did.
  unsigned mouse_button = 0;
  KeyModifiers modifiers;
  // The frame name the page asked for ("_blank"), empty when none.
  std::string target;
  // The user followed a link, rather than sent a form, reloaded, or let a
  // script navigate.
  bool link = false;
};

// A frameless window moves itself: a press in this band at the top of the page,
// left of the trailing buttons, starts a move; a double click there toggles
// maximise. Sizes are CSS pixels.
struct DragBand {
  int height = 0;
  int trailing_exclusion = 0;
  // When not 0: the trailing part holds buttons this wide, and a press on
  // one is the window's (on_band_button), decided by where the pointer is:
  // the page never sees it, so nothing the page does can swallow it.
  int button_width = 0;
};

// A key pressed while the window has the focus, before its page sees it.
struct KeyPress {
  // The key's name as the keyboard's first layout names it ("r", "F5",
  // "plus", "Left"), so shortcuts work the same under any layout; letters
  // in lower case.
  std::string key;
  KeyModifiers modifiers;
};

// A turn of the mouse wheel or a touchpad's scroll over the page, in wheel
// notches: negative away from the user (up), positive toward (down).
struct WheelTurn {
  double delta = 0;
  KeyModifiers modifiers;
};

// An entry of the page's context menu, named by what it does: "copy",
// "paste", "copy-link", "copy-image", "download-image",
// "open-link-in-new-window", "spelling-guess", "separator", … Entries the
// runtime cannot name (the page's own, submenus) are "other".
struct ContextMenuEntry {
  std::string action;
  std::string label;
};

struct InitScript {
  std::string source;
  bool main_frame_only = false;
  // The script world it runs in; empty for the page's own. A world of its
  // own keeps the script's globals and channels out of the page's reach.
  std::string world;
};

// A channel from the program's own scripts to the program: a script of
// `world` posts text with window.webkit.messageHandlers[name].postMessage.
// The page's scripts run in another world and cannot reach it.
struct ScriptChannel {
  std::string name;
  std::string world;
};

struct ScriptMessage {
  std::string text;      // empty when the script posted something else than text
  std::string page_url;  // the address the window shows as it arrives
};

// Application-wide hooks receive the application the window belongs to.
using PageLoadHandler = std::function<void(AppHandle&, Window&, const PageLoadEvent&)>;
using NavigationHandler = std::function<NavigationDecision(const NavigationRequest& request)>;
using DownloadHandler = std::function<bool(Window&, DownloadEvent&)>;   // true: allow
using NewWindowHandler = std::function<NewWindowResponse(const NavigationRequest& request)>;
using WindowEventHandler = std::function<void(AppHandle&, Window&, WindowEvent&)>;
// True refuses the navigation before anything of it is sent.
using NavigationGate = std::function<bool(const NavigationRequest& request)>;
using ScriptMessageHandler = std::function<void(const ScriptMessage& message)>;
// A primary press on a drag band button; 0 is the one at the trailing end.
using BandButtonHandler = std::function<void(int index)>;
// True when the handler took the key or the turn: the page never sees it.
using KeyHandler = std::function<bool(Window&, const KeyPress&)>;
using WheelHandler = std::function<bool(Window&, const WheelTurn&)>;
// Edits the page's context menu before it shows: entries may be dropped,
// reordered or relabelled (an entry's action stays what it was). No entries
// left: no menu.
using ContextMenuHandler = std::function<void(std::vector<ContextMenuEntry>& entries)>;
// True when the application shows a page of its own for the failure; the
// engine's error page is then never drawn. On the main thread.
using LoadFailedHandler = std::function<bool(Window&, const LoadFailure&)>;
using EngineProcessHandler = std::function<void(Window&, const EngineProcessEnd&)>;

struct WindowOptions {
  std::string label;
  std::string page;  // a local page of the compiled-in front end, e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool visible = true;
  std::string user_agent;
  std::filesystem::path data_dir;  // the browser's own data folder
  std::vector<InitScript> init_scripts;
  // Style sheets of the user's own, over every page's own rules.
  std::vector<std::string> style_sheets;
  bool shadow = true;
  std::optional<DragBand> drag_band;  // also enables resizing from the window's edges
  std::optional<FirstFrame> first_frame;
  PageLoadHandler on_page_load;
  NavigationHandler on_navigation;
  // Asked at once about every navigation, before the engine says which
  // frame it is for (`main_frame` is not known yet): for addresses no frame
  // may load. The navigations it lets pass then reach on_navigation.
  NavigationGate refuse_navigation;
  std::optional<ScriptChannel> script_channel;
  ScriptMessageHandler on_script_message;
  BandButtonHandler on_band_button;
  DownloadHandler on_download;
  NewWindowHandler on_new_window;
  KeyHandler on_key;
  WheelHandler on_wheel;
  ContextMenuHandler on_context_menu;
  // Languages to check the spelling of text fields in ("en_US", "de"); none:
  // no spell checking.
  std::vector<std::string> spelling_languages;
  LoadFailedHandler on_load_failed;
  EngineProcessHandler on_engine_process_ended;
  // The web process is asked to give memory back as it nears this size and
  // is ended past it; 0 leaves the engine's defaults.
  std::uint64_t web_process_memory_limit_mib = 0;
};

using StatusReply = std::function<void(Status)>;

// The engine's cookie store of one web view, used on the main thread.
// Asynchronous: each reply comes later on the main thread, exactly once, with
// the engine's error text on failure; nothing waits for the engine.
class CookieManager {
 public:
  virtual ~CookieManager() = default;
  virtual void add_or_update(const BrowserCookie& cookie, StatusReply done) = 0;
};

// The closure keeps the manager for as long as it waits for replies.
using CookieManagerClosure = std::function<void(Result<std::shared_ptr<CookieManager>>)>;

namespace detail {
struct WindowCore;
}

class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowCore> core);

  const std::string& label() const;

  Status show();
  Status hide();
  Status minimize();
  Status unminimize();
  Status maximize();
  Status unmaximize();
  Result<bool> is_maximized();
  Result<bool> is_minimized();
  Result<bool> is_visible();
  Status set_focus();
  Status present();  // raise above other windows and take the focus
  Status set_always_on_top(bool on);
  Status set_decorations(bool on);
  Status set_shadow(bool on);
  Status set_background_color(Rgba color);       // the window
  Status set_page_background_color(Rgba color);  // the web view's page area
  // Opacity of the native window, 0…1. Fails when there is no native window.
  Status set_native_opacity(double opacity);
  // Redraws the look the window shows until its first page is on screen;
  // nothing once the page is there.
  Status set_first_frame(FirstFrame look);
  // Replaces the user style sheets (WindowOptions::style_sheets) in the page
  // shown and in every page after it, without a reload.
  Status set_style_sheets(std::vector<std::string> sheets);
  // Opens the desktop's print dialog for the page; returns without waiting.
  Status print();
  Status destroy();

  // Fire and forget, in the top frame; `world` as in InitScript.
  Status eval(const std::string& script, const std::string& world = {});
  Status navigate(const std::string& url);
  // Looks up the URL's server and opens a connection to it ahead of a
  // navigation there, without a request; a hint the engine may drop.
  Status warm_connection(const std::string& url);
  Result<std::string> url();
  Status reload();
  // Ends the page's web process, without a report of its end; the next load
  // starts a new one.
  Status end_web_process();
  Status go_back();     // nothing when there is no page before
  Status go_forward();  // nothing when there is no page after
  // The page's zoom: CSS pixels to device-independent pixels, 1.0 as made.
  Status set_zoom(double level);
  Result<double> zoom();

  // Blocking: not on the main thread.
  Result<std::vector<BrowserCookie>> cookies();
  Status delete_cookie(const BrowserCookie& cookie);
  Status clear_browsing_data();
  // Runs the closure on the main thread with the cookie store; the closure
  // receives an error text when the store cannot be reached.
  Status with_cookie_manager(CookieManagerClosure closure);
  // How often the engine reported a change of the cookie store so far; read
  // at once from any thread, so a poll can tell when listing is worth it.
  std::uint64_t cookie_changes() const;
  // Blocks until the count differs from `seen`, `also` (when given) holds,
  // or `until` has come, so a poll sleeps while nothing changes; true on a
  // change or `also`.
  bool wait_for_cookie_change(std::uint64_t seen, std::chrono::steady_clock::time_point until,
                              const std::function<bool()>& also = {}) const;
  // Has the waiters look at their `also` again: call it after making it true.
  void wake_cookie_waiters() const;

  bool operator==(const Window& other) const { return core_ == other.core_; }

 private:
  std::shared_ptr<detail::WindowCore> core_;
};

}  // namespace fw
