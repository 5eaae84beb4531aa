#include "framework/gtk/gtk_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/gtk/gtk_native_window.h"
#include "framework/gtk/gtk_wayland.h"
#include "framework/gtk/local_scheme.h"

namespace fw::gtk {

namespace {

// Scales each channel from 0..255 to the 0..1 that GDK expects: 255 becomes 1.0 and 51 becomes
// 0.2.
GdkRGBA to_gdk(Rgba color) {
  return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

// Outside an event handler GTK has no event time and returns GDK_CURRENT_TIME, so the monotonic
// clock stands in, cut from microseconds to milliseconds. Window managers weigh this time when
// deciding whether a window may take the focus. The cast wraps after about 49.7 days of clock
// time.
guint32 event_time() {
  const guint32 time = gtk_get_current_event_time();
  return time != GDK_CURRENT_TIME ? time : static_cast<guint32>(g_get_monotonic_time() / 1000);
}

// TRUE stops GTK's default handling, which would destroy the window, so a sink that answers true
// to close_requested keeps it open. With no sink left the close goes ahead.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  if (!self->sink()) return FALSE;
  return self->sink()->close_requested() ? TRUE : FALSE;
}

void on_cookies_changed(WebKitCookieManager*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  if (self->sink()) self->sink()->cookies_changed();
}

// Activation may still change while the window is being torn down; on_destroy has cleared the
// pointer by then, hence the check on window().
void on_active(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  if (!self->window() || !self->sink()) return;
  self->sink()->focus_changed(gtk_window_is_active(self->window()) != FALSE);
}

// The HTTP cache keeps whole responses, sign-in cookies among their headers,
// so it lives in the user's runtime folder: in memory, the user's only, gone
// with the session. Nothing when the session has no such folder.
std::optional<std::string> memory_cache_folder(const std::filesystem::path& data_dir) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  // Hashing the data path gives each data folder its own cache folder, and the same one again at
  // the next start. The first 24 of the 64 hex digits are kept, enough to tell folders apart in a
  // short name.
  GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, data_dir.c_str(), -1));
  const std::string folder = (std::filesystem::path(runtime) / "webkit-cache" /
                              std::string(digest.get()).substr(0, 24)).string();
  // An existing folder counts as success here. On failure the caller is told there is no folder in
  // memory.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

// The browser's data lives in `data_dir`; its cookies only in memory, as the
// program keeps the one persistent copy of them itself (restored at start).
GObjectPtr<WebKitWebsiteDataManager> make_data_manager(const std::filesystem::path& data_dir,
                                                       bool& disk_cache) {
  // Becomes true only when the runtime folder could be used. It also stays false for an empty
  // data_dir, so build has to test that case separately.
  disk_cache = false;
  if (data_dir.empty()) return adopt(webkit_website_data_manager_new_ephemeral());
  const std::string data = (data_dir / "data").string();
  const auto cache = memory_cache_folder(data_dir);
  disk_cache = cache.has_value();
  // Without a runtime folder the cache base falls back to the data folder; the false left in
  // disk_cache then makes build turn the cache model down.
  return adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                               "base-cache-directory",
                                               cache ? cache->c_str() : data.c_str(), nullptr));
}

// Past the limit a web process first gives back what it can, then is ended
// (the window's handler brings the page back) instead of taking the machine.
GObjectPtr<WebKitWebContext> make_context(WebKitWebsiteDataManager* data,
                                          std::uint64_t memory_limit_mib) {
  // Zero means no limit of the program's own, which leaves the engine's default memory handling in
  // place.
  if (memory_limit_mib == 0)
    return adopt(webkit_web_context_new_with_website_data_manager(data));
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  // The setter takes a 32-bit count, so larger values are capped; a plain cast would turn
  // 4294967296 into 0.
  webkit_memory_pressure_settings_set_memory_limit(
      pressure, static_cast<guint>(std::min<std::uint64_t>(memory_limit_mib, G_MAXUINT)));
  // Each threshold must stay above the one before it: strict first, as the
  // default strict one is below the conservative one wanted here.
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 1.0);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
  // The thresholds are fractions of the limit: with 2000 MiB the engine starts freeing memory at
  // 1000, frees harder at 1500 and ends the process at 2000.
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  // The pressure settings can be given only at construction, hence g_object_new instead of the
  // usual constructor function.
  auto context = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                       data, "memory-pressure-settings", pressure,
                                                       nullptr)));
  // The context holds its own copy by now.
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

void add_style_sheets(WebKitUserContentManager* content, const std::vector<std::string>& sheets) {
  for (const auto& sheet : sheets) {
    WebKitUserStyleSheet* style = webkit_user_style_sheet_new(
        sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER,
        nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, style);
    webkit_user_style_sheet_unref(style);
  }
}

constexpr const char* native_key = "fw-native-window";

// Runs `call` on the window's GtkNativeWindow from the main loop, at
// `priority` (after `delay_ms`, if any), unless the window went meanwhile.
void later(gint priority, guint delay_ms, GtkWindow* window, void (*call)(GtkNativeWindow&)) {
  struct Later {
    GWeakRef window;
    void (*call)(GtkNativeWindow&);
  };
  auto* pending = new Later{{}, call};
  g_weak_ref_init(&pending->window, window);
  const GSourceFunc run = [](gpointer data) -> gboolean {
    auto* held = static_cast<Later*>(data);
    // The window stays alive while the call runs: the weak reference gives a strong one.
    if (const GObjectPtr<GObject> widget = adopt(static_cast<GObject*>(g_weak_ref_get(&held->window)))) {
      if (auto* self = static_cast<GtkNativeWindow*>(g_object_get_data(widget.get(), native_key)))
        held->call(*self);
    }
    return G_SOURCE_REMOVE;
  };
  const GDestroyNotify free_it = [](gpointer data) {
    auto* held = static_cast<Later*>(data);
    g_weak_ref_clear(&held->window);
    delete held;
  };
  if (delay_ms == 0) {
    g_idle_add_full(priority, run, pending, free_it);
  } else {
    g_timeout_add_full(priority, delay_ms, run, pending, free_it);
  }
}

gboolean on_drawn_before_engine(GtkWidget* widget, cairo_t*, gpointer key) {
  g_signal_handlers_disconnect_by_data(widget, key);
  later(G_PRIORITY_DEFAULT, 0, GTK_WINDOW(widget), [](GtkNativeWindow& self) { self.make_engine(); });
  return FALSE;
}

void wait_for_draw(GtkWidget* window) {
  g_signal_connect_after(window, "draw", G_CALLBACK(on_drawn_before_engine), const_cast<char*>(native_key));
  gtk_widget_queue_draw(window);
}

constexpr const char* on_screen_key = "fw-on-screen";

gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer key) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), key);
  g_object_set_data(G_OBJECT(widget), on_screen_key, GINT_TO_POINTER(1));
  return FALSE;
}

gboolean on_map_before_engine(GtkWidget* widget, GdkEvent*, gpointer key) {
  g_signal_handlers_disconnect_by_data(widget, key);
  wait_for_draw(widget);
  return FALSE;
}

// Should the window manager never show the window, the engine comes anyway.
constexpr guint engine_at_the_latest_ms = 1000;

// A script's last value when none is wanted: a function. The line break ends
// a comment on the script's last line; the semicolon ends its last statement.
constexpr const char* no_value_to_read = "\n;(function () {});";

}  // namespace

void run_script_for_effect(WebKitWebView* view, const std::string& script, const char* world) {
  const std::string ended = script + no_value_to_read;
  webkit_web_view_evaluate_javascript(view, ended.c_str(), static_cast<gssize>(ended.size()), world, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The sink pointer sits in a shared SinkLink, so a callback that keeps a copy of the link, as the
// script channel does, sees it turn null when the window object goes. The widgets are made later,
// in build.
GtkNativeWindow::GtkNativeWindow(WindowSink& sink, const WindowOptions& options)
    : link_(std::make_shared<SinkLink>(SinkLink{&sink})),
      drag_band_(options.drag_band),
      resizable_(options.resizable) {}

GtkNativeWindow::~GtkNativeWindow() {
  link_->sink = nullptr;
  if (context_) {
    end_downloads(context_.get());
    g_signal_handlers_disconnect_by_data(context_.get(), this);
  }
  // The store may outlive the window.
  if (data_)
    g_signal_handlers_disconnect_by_data(
        webkit_website_data_manager_get_cookie_manager(data_.get()), this);
  if (window_) {
    g_object_set_data(G_OBJECT(window_), native_key, nullptr);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

Status GtkNativeWindow::build(GtkApplication* application, const std::string& resource_root,
                              const WindowOptions& options) {
  bool cache_in_memory = false;
  data_ = make_data_manager(options.data_dir, cache_in_memory);
  if (!data_) return fail("create_window", "no website data manager");
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data_.get());
  // The service signs in through a frame of another site; its cookies must stick.
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  g_signal_connect(cookies, "changed", G_CALLBACK(on_cookies_changed), this);

  auto content = adopt(webkit_user_content_manager_new());
  for (const auto& script : options.init_scripts) {
    const auto frames = script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                               : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    WebKitUserScript* user_script =
        script.world.empty()
            ? webkit_user_script_new(script.source.c_str(), frames,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(script.source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               script.world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);
  }
  if (options.script_channel) {
    if (auto opened = open_script_channel(*this, content.get(), *options.script_channel); !opened)
      return opened;
  }
  add_style_sheets(content.get(), options.style_sheets);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_application(window_, application);
  name_window_by_application(window_);
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, options.width, options.height);
  gtk_window_set_resizable(window_, options.resizable);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
  pending_engine_ = std::make_unique<PendingEngine>(
      PendingEngine{resource_root, options, std::move(content), cache_in_memory});

  if (options.first_frame) {
    // Making the web context loads the GL driver and starts the engine's
    // processes: a few hundred milliseconds in which the window could not
    // draw. GTK draws the loading look first; the engine follows.
    loading_look_ = first_frame_alone(*options.first_frame);
    gtk_container_add(GTK_CONTAINER(window_), loading_look_);
    g_object_set_data(G_OBJECT(window_), native_key, this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_first_map), nullptr);
    // Past the set-up and its posted start-up show: by then it is known
    // whether the window comes on screen.
    later(G_PRIORITY_DEFAULT_IDLE, 0, window_, [](GtkNativeWindow& self) { self.make_engine_once_drawn(); });
  }
  // A hidden window still has its native window, as the opacity needs it.
  gtk_widget_realize(GTK_WIDGET(window_));
  if (!options.first_frame) make_engine();
  if (options.visible) gtk_widget_show(GTK_WIDGET(window_));
  if (!options.page.empty()) (void)navigate(local_page_url(options.page));
  return {};
}

void GtkNativeWindow::make_engine() {
  if (!pending_engine_ || !window_) return;
  const std::unique_ptr<PendingEngine> pending = std::move(pending_engine_);
  const WindowOptions& options = pending->options;
  if (gtk_widget_get_mapped(GTK_WIDGET(window_)))
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));  // the look is on screen first

  context_ = make_context(data_.get(), options.web_process_memory_limit_mib);
  // Without a folder in memory the responses are not kept at all.
  if (!options.data_dir.empty() && !pending->cache_in_memory)
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_local_scheme(context_.get(), pending->resource_root);
  connect_downloads(*this, context_.get());

  // The first settings object starts the engine's own machinery in this
  // process (a tenth of a second): made here, after the look is drawn.
  auto settings = adopt(webkit_settings_new());
  if (!options.user_agent.empty())
    webkit_settings_set_user_agent(settings.get(), options.user_agent.c_str());
  // A script's window.open must reach the new-window handler like a link
  // with a new-window target does; no second view is ever made for it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", pending->content.get(), "settings",
                                       settings.get(), nullptr));
  if (options.script_channel) attach_script_channel_view(view_);
  set_spelling_languages_at_first_key(view_, context_.get(), options.spelling_languages);
  gtk_widget_show(GTK_WIDGET(view_));
  // The view comes in under a cover of the same look, which stays until its
  // page is on screen: the window shows the look throughout.
  if (loading_look_) {
    gtk_container_remove(GTK_CONTAINER(window_), loading_look_);
    loading_look_ = nullptr;
  }
  gtk_container_add(GTK_CONTAINER(window_), options.first_frame ? with_first_frame(view_, *options.first_frame)
                                                                : GTK_WIDGET(view_));
  connect_navigation(*this);
  connect_load_faults(*this);
  if (drag_band_) connect_frame_drag(*this);
  connect_input(*this);
  connect_file_chooser(*this);
  connect_file_drop(*this);
  connect_context_menu(*this);

  auto calls = std::move(until_engine_);
  for (auto& call : calls) call();
}

// A shown window first comes on screen (its map), then draws its frame; the
// engine is made right after that frame, so it is the look the user sees
// while the engine starts. A hidden one has nothing to wait for.
void GtkNativeWindow::make_engine_once_drawn() {
  if (!pending_engine_ || !window_) return;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
    make_engine();
    return;
  }
  // What is drawn before the display server has mapped the window never
  // reaches the screen.
  if (g_object_get_data(G_OBJECT(window_), on_screen_key) != nullptr) {
    wait_for_draw(GTK_WIDGET(window_));
  } else {
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map_before_engine), const_cast<char*>(native_key));
  }
  later(G_PRIORITY_DEFAULT, engine_at_the_latest_ms, window_, [](GtkNativeWindow& self) { self.make_engine(); });
}

void GtkNativeWindow::on_destroy(GtkWidget* widget, gpointer data) {
  g_object_set_data(G_OBJECT(widget), native_key, nullptr);
  auto* self = static_cast<GtkNativeWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->sink()) self->sink()->destroyed();
}

Status GtkNativeWindow::show() {
  if (!window_) return gone("show");
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}
Status GtkNativeWindow::hide() {
  if (!window_) return gone("hide");
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}
Status GtkNativeWindow::minimize() {
  if (!window_) return gone("minimize");
  gtk_window_iconify(window_);
  return {};
}
Status GtkNativeWindow::unminimize() {
  if (!window_) return gone("unminimize");
  gtk_window_deiconify(window_);
  return {};
}
Status GtkNativeWindow::maximize() {
  if (!window_) return gone("maximize");
  gtk_window_maximize(window_);
  return {};
}
Status GtkNativeWindow::unmaximize() {
  if (!window_) return gone("unmaximize");
  gtk_window_unmaximize(window_);
  return {};
}
Result<bool> GtkNativeWindow::is_maximized() {
  if (!window_) return gone("is_maximized");
  return gtk_window_is_maximized(window_) != FALSE;
}
Result<bool> GtkNativeWindow::is_minimized() {
  if (!window_) return gone("is_minimized");
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  return native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
Result<bool> GtkNativeWindow::is_visible() {
  if (!window_) return gone("is_visible");
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}
Status GtkNativeWindow::set_focus() {
  if (!window_) return gone("set_focus");
  gtk_window_present_with_time(window_, event_time());
  if (waiting_for_engine()) return once_engine([this] { gtk_widget_grab_focus(GTK_WIDGET(view_)); });
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}
Status GtkNativeWindow::present() {
  if (!window_) return gone("present");
  gtk_window_present_with_time(window_, event_time());
  return {};
}
Status GtkNativeWindow::set_always_on_top(bool on) {
  if (!window_) return gone("set_always_on_top");
  gtk_window_set_keep_above(window_, on);
  return {};
}
Status GtkNativeWindow::set_decorations(bool on) {
  if (!window_) return gone("set_decorations");
  gtk_window_set_decorated(window_, on);
  return {};
}
// An undecorated X11 window gets its shadow from the compositor, if any;
// there is nothing to switch.
Status GtkNativeWindow::set_shadow(bool) {
  if (!window_) return gone("set_shadow");
  return {};
}
Status GtkNativeWindow::set_page_background_color(Rgba color) {
  if (waiting_for_engine()) return once_engine([this, color] { (void)set_page_background_color(color); });
  if (!view_) return gone("set_page_background_color");
  const GdkRGBA rgba = to_gdk(color);
  webkit_web_view_set_background_color(view_, &rgba);
  return {};
}
Status GtkNativeWindow::destroy() {
  if (!window_) return gone("destroy");
  gtk_widget_destroy(GTK_WIDGET(window_));  // on_destroy tells the sink
  return {};
}
Status GtkNativeWindow::eval(const std::string& script, const std::string& world) {
  if (waiting_for_engine()) return once_engine([this, script, world] { (void)eval(script, world); });
  if (!view_) return gone("eval");
  run_script_for_effect(view_, script, world.empty() ? nullptr : world.c_str());
  return {};
}
Status GtkNativeWindow::navigate(const std::string& url) {
  if (waiting_for_engine()) {
    // Only the last of them: one that a later one replaces at once would
    // end as a failed load, and the look would give way before any page.
    pending_url_ = url;
    const std::uint64_t this_one = ++navigations_waiting_;
    return once_engine([this, url, this_one] {
      if (this_one == navigations_waiting_) (void)navigate(url);
    });
  }
  if (!view_) return gone("navigate");
  expect_own_navigation(view_, url);
  webkit_web_view_load_uri(view_, url.c_str());
  return {};
}
Result<std::string> GtkNativeWindow::url() {
  if (waiting_for_engine()) return pending_url_;
  if (!view_) return gone("url");
  const char* uri = webkit_web_view_get_uri(view_);
  return std::string(uri ? uri : "");
}
Status GtkNativeWindow::reload() {
  if (waiting_for_engine()) return once_engine([this] { (void)reload(); });
  if (!view_) return gone("reload");
  webkit_web_view_reload(view_);
  return {};
}
Status GtkNativeWindow::end_web_process() {
  if (waiting_for_engine()) return {};  // no process yet
  if (!view_) return gone("end_web_process");
  webkit_web_view_terminate_web_process(view_);
  return {};
}
Status GtkNativeWindow::go_back() {
  if (waiting_for_engine()) return once_engine([this] { (void)go_back(); });
  if (!view_) return gone("go_back");
  if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
  return {};
}
Status GtkNativeWindow::go_forward() {
  if (waiting_for_engine()) return once_engine([this] { (void)go_forward(); });
  if (!view_) return gone("go_forward");
  if (webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
  return {};
}
Status GtkNativeWindow::set_zoom(double level) {
  if (waiting_for_engine()) {
    pending_zoom_ = level;
    return once_engine([this, level] { (void)set_zoom(level); });
  }
  if (!view_) return gone("set_zoom");
  webkit_web_view_set_zoom_level(view_, level);
  return {};
}
Result<double> GtkNativeWindow::zoom() {
  if (waiting_for_engine()) return pending_zoom_;
  if (!view_) return gone("zoom");
  return webkit_web_view_get_zoom_level(view_);
}

Status GtkNativeWindow::set_first_frame(const FirstFrame& look) {
  if (!window_) return gone("set_first_frame");
  // The view still to come takes the new look under its cover too.
  if (pending_engine_ && pending_engine_->options.first_frame) pending_engine_->options.first_frame = look;
  (void)restyle_first_frame(gtk_bin_get_child(GTK_BIN(window_)), look);
  return {};
}

// The engine restyles the documents it shows at once.
Status GtkNativeWindow::set_style_sheets(const std::vector<std::string>& sheets) {
  // Before the engine exists, the view to come takes them from its content manager.
  WebKitUserContentManager* content = view_ ? webkit_web_view_get_user_content_manager(view_)
                                    : pending_engine_ ? pending_engine_->content.get()
                                                      : nullptr;
  if (content == nullptr) return gone("set_style_sheets");
  webkit_user_content_manager_remove_all_style_sheets(content);
  add_style_sheets(content, sheets);
  return {};
}

Status GtkNativeWindow::once_engine(std::function<void()> call) {
  until_engine_.push_back(std::move(call));
  return {};
}

Status GtkNativeWindow::set_background_color(Rgba color) {
  if (!window_) return gone("set_background_color");
  // The longest rule, with three-digit channels, takes 49 characters, well within the buffer.
  char css[128];
  std::snprintf(css, sizeof css, "* { background-color: rgba(%u,%u,%u,%.4f); }",
                unsigned{color.red}, unsigned{color.green}, unsigned{color.blue},
                color.alpha / 255.0);
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_));
  // The previous provider goes first, or every colour change would leave another one on the
  // window. A provider added to this style context styles the window alone, not its children,
  // despite the * selector.
  if (background_) gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(background_.get()));
  background_ = adopt(gtk_css_provider_new());
  GErrorOut error;
  if (!gtk_css_provider_load_from_data(background_.get(), css, -1, error.out()))
    return fail("set_background_color", error.message("bad colour"));
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(background_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return {};
}

Status GtkNativeWindow::set_native_opacity(double opacity) {
  if (!window_) return gone("set_native_opacity");
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!gtk_widget_get_realized(widget) || gtk_widget_get_window(widget) == nullptr)
    return fail("set_native_opacity", "no native window");
  // NaN would pass through clamp unchanged, so it is taken as opaque. Otherwise 1.7 becomes 1.0
  // and -0.2 becomes 0.0. Full opacity skips the compositor check below, so going back to opaque
  // works without one.
  const double clamped = std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0);
  // Without a compositor a translucent window is drawn opaque: say so, and
  // let the caller fade the page instead.
  if (clamped < 1.0 && !gdk_screen_is_composited(gtk_widget_get_screen(widget)))
    return fail("set_native_opacity", "no compositing window manager");
  gtk_widget_set_opacity(widget, clamped);
  return {};
}

// The window keeps a bare pointer to the sink, which must therefore outlive it. If build fails,
// the half-built object is destroyed on return and the caller gets just the error.
Result<std::unique_ptr<NativeWindow>> create_gtk_window(GtkApplication* application,
                                                        const std::string& resource_root,
                                                        const WindowOptions& options,
                                                        WindowSink& sink) {
  auto window = std::make_unique<GtkNativeWindow>(sink, options);
  Status built = window->build(application, resource_root, options);
  if (!built) return std::move(built).take_error();
  return std::unique_ptr<NativeWindow>(std::move(window));
}

}  // namespace fw::gtk
