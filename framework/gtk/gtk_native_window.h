#pragma once
// The GTK window with its web view, shared by the files of framework/gtk/
// that each handle one part of it: window operations (gtk_window.cpp),
// navigation and page loads (gtk_navigation.cpp), the frameless press and
// drag (gtk_frame_drag.cpp), keys and wheel (gtk_input.cpp), the file chooser
// (gtk_file_chooser.cpp), files dropped from other programs (gtk_file_drop.cpp), the context menu (gtk_context_menu.cpp), cookies (gtk_cookies.cpp) and downloads
// (gtk_downloads.cpp). Internal to framework/gtk/.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/glib_ptr.h"
#include "framework/runtime.h"

namespace fw::gtk {

// Downloads can outlive their window; they reach the sink through this.
struct SinkLink {
  WindowSink* sink = nullptr;
};

// A press in the drag band that becomes a move once the pointer travels.
struct PendingMove {
  double x, y;  // in the web view
  gint root_x, root_y;
  guint button;
};

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(WindowSink& sink, const WindowOptions& options);
  ~GtkNativeWindow() override;

  Status build(GtkApplication* application, const std::string& resource_root,
               const WindowOptions& options);
  // The web context and view, made and put in place of the loading look once
  // the window is on screen (at once for a window that stays hidden).
  void make_engine();

  Status show() override;
  Status hide() override;
  Status minimize() override;
  Status unminimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Result<bool> is_maximized() override;
  Result<bool> is_minimized() override;
  Result<bool> is_visible() override;
  Status set_focus() override;
  Status present() override;
  Status set_always_on_top(bool on) override;
  Status set_decorations(bool on) override;
  Status set_shadow(bool on) override;
  Status set_background_color(Rgba color) override;
  Status set_page_background_color(Rgba color) override;
  Status set_native_opacity(double opacity) override;
  Status set_first_frame(const FirstFrame& look) override;
  Status set_style_sheets(const std::vector<std::string>& sheets) override;
  Status print() override;  // gtk_print.cpp
  Status destroy() override;
  Status eval(const std::string& script, const std::string& world) override;
  Status navigate(const std::string& url) override;
  Status warm_connection(const std::string& url) override;  // gtk_warm_connection.cpp
  Result<std::string> url() override;
  Status reload() override;
  Status end_web_process() override;
  Status go_back() override;
  Status go_forward() override;
  Status set_zoom(double level) override;
  Result<double> zoom() override;

  void cookies(CookiesReply reply) override;
  void delete_cookie(const BrowserCookie& cookie, StatusReply reply) override;
  void clear_browsing_data(StatusReply reply) override;
  void with_cookie_manager(const CookieManagerClosure& closure) override;

  WindowSink* sink() const { return link_->sink; }
  const std::shared_ptr<SinkLink>& link() const { return link_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool resizable() const { return resizable_; }
  const std::optional<DragBand>& drag_band() const { return drag_band_; }
  std::optional<PendingMove>& pending_move() { return pending_move_; }
  // The event time of the last band button press that acted, and whether
  // the press under way is one the window took from the page.
  std::optional<guint32>& last_band_press() { return last_band_press_; }
  bool& band_press_taken() { return band_press_taken_; }

 private:
  static Error gone(std::string_view step) { return fail(step, "the window is destroyed"); }
  static void on_destroy(GtkWidget*, gpointer self);
  void make_engine_once_drawn();
  bool waiting_for_engine() const { return window_ != nullptr && pending_engine_ != nullptr; }
  // Until the engine exists, what needs the view waits here, in order.
  Status once_engine(std::function<void()> call);

  // What the engine is made from, kept until it is made.
  struct PendingEngine {
    std::string resource_root;
    WindowOptions options;
    GObjectPtr<WebKitUserContentManager> content;
    bool cache_in_memory = false;
  };

  std::shared_ptr<SinkLink> link_;
  std::optional<DragBand> drag_band_;
  std::optional<PendingMove> pending_move_;
  std::optional<guint32> last_band_press_;
  bool band_press_taken_ = false;
  bool resizable_ = true;
  GtkWindow* window_ = nullptr;  // null once destroyed
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebsiteDataManager> data_;
  GObjectPtr<GtkCssProvider> background_;
  std::unique_ptr<PendingEngine> pending_engine_;
  std::vector<std::function<void()>> until_engine_;
  GtkWidget* loading_look_ = nullptr;  // the window's content until the engine exists
  double pending_zoom_ = 1.0;
  std::string pending_url_;
  std::uint64_t navigations_waiting_ = 0;
};

// Each connects its part's signals to a built window.
void connect_navigation(GtkNativeWindow& window);          // gtk_navigation.cpp
// The next navigation of the view to `url` is the program's own (gtk_navigation.cpp).
void expect_own_navigation(WebKitWebView* view, const std::string& url);
void connect_frame_drag(GtkNativeWindow& window);          // gtk_frame_drag.cpp
void connect_input(GtkNativeWindow& window);               // gtk_input.cpp
void connect_file_chooser(GtkNativeWindow& window);        // gtk_file_chooser.cpp
// Files another program drops reach the page (gtk_file_drop.cpp); the chooser
// request of such a drop is answered with its files, and only it.
void connect_file_drop(GtkNativeWindow& window);
bool answer_with_dropped_files(WebKitWebView* view, WebKitFileChooserRequest* request);
void connect_context_menu(GtkNativeWindow& window);        // gtk_context_menu.cpp
// Loading the dictionaries takes a tenth of a second on the main thread and
// some megabytes: done at the first key pressed in the page, which is when a
// word may need them, rather than at every start.
void set_spelling_languages_at_first_key(WebKitWebView* view, WebKitWebContext* context,
                                         const std::vector<std::string>& languages);  // gtk_context_menu.cpp
void connect_downloads(GtkNativeWindow& window, WebKitWebContext* context);  // gtk_downloads.cpp
// Stops the running downloads of `context` (null: all of them), unannounced,
// and removes their partial files and reserved names: a window going away,
// or the program ending, leaves no half-written file behind (gtk_downloads.cpp).
void end_downloads(WebKitWebContext* context);
// The view inside an overlay that draws `frame` until the view's first page
// has loaded: the widget to put in the window (gtk_first_frame.cpp).
GtkWidget* with_first_frame(WebKitWebView* view, const FirstFrame& frame);
// Gives that drawing a new look; false when it is gone (the page is shown).
bool restyle_first_frame(GtkWidget* window_child, const FirstFrame& frame);
// The same look alone, drawn by GTK before the engine exists (gtk_first_frame.cpp).
GtkWidget* first_frame_alone(const FirstFrame& frame);
// Messages of the channel reach the window's sink (gtk_script_channel.cpp).
Status open_script_channel(GtkNativeWindow& window, WebKitUserContentManager* content,
                           const ScriptChannel& channel);
void attach_script_channel_view(WebKitWebView* view);
void connect_load_faults(GtkNativeWindow& window);         // gtk_load_faults.cpp
// Runs a script in the view's page (in `world` when not null) for its effect
// alone (gtk_window.cpp). The engine hands every script's value back to this
// process, and the first value it reads makes the JavaScript machinery start
// here too (some megabytes, for the rest of the run): the script is given a
// last value the engine cannot hand over, so nothing is read.
void run_script_for_effect(WebKitWebView* view, const std::string& script, const char* world);

}  // namespace fw::gtk
