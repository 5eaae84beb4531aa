#include "framework/gtk/gtk_window.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "framework/frame_hit.h"
#include "framework/gtk/gtk_cookies.h"
#include "framework/gtk/local_scheme.h"

namespace fw::gtk {

namespace {

// Downloads can outlive their window; they reach the sink through this.
struct SinkLink {
  WindowSink* sink = nullptr;
};

struct DownloadTrack {
  std::shared_ptr<SinkLink> link;
  bool allowed = false;
  bool failed = false;
  bool reported = false;
  std::filesystem::path destination;
};

std::filesystem::path default_download_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::string download_url(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Only the last path segment of a name the server suggests.
std::string safe_file_name(const char* suggested) {
  std::string name;
  if (suggested) {
    gchar* base = g_path_get_basename(suggested);
    name = base;
    g_free(base);
  }
  if (name.empty() || name == "." || name == ".." || name == "/") name = "download";
  return name;
}

GdkRGBA to_gdk(Rgba color) {
  return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

GdkWindowEdge to_edge(detail::FrameHit hit) {
  switch (hit) {
    case detail::FrameHit::resize_north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
    case detail::FrameHit::resize_north: return GDK_WINDOW_EDGE_NORTH;
    case detail::FrameHit::resize_north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
    case detail::FrameHit::resize_west: return GDK_WINDOW_EDGE_WEST;
    case detail::FrameHit::resize_east: return GDK_WINDOW_EDGE_EAST;
    case detail::FrameHit::resize_south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case detail::FrameHit::resize_south: return GDK_WINDOW_EDGE_SOUTH;
    default: return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
}

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(WindowSink& sink, const WindowOptions& options)
      : link_(std::make_shared<SinkLink>(SinkLink{&sink})),
        drag_band_(options.drag_band),
        resizable_(options.resizable) {}

  ~GtkNativeWindow() override {
    link_->sink = nullptr;
    if (context_) g_signal_handlers_disconnect_by_data(context_, this);
    if (window_) {
      g_signal_handlers_disconnect_by_data(view_, this);
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(GTK_WIDGET(window_));
    }
    if (background_) g_object_unref(background_);
    if (context_) g_object_unref(context_);
    if (data_) g_object_unref(data_);
  }

  Status build(GtkApplication* application, const std::string& resource_root,
               const WindowOptions& options);

  Status show() override {
    if (!window_) return gone("show");
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  Status hide() override {
    if (!window_) return gone("hide");
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  Status minimize() override {
    if (!window_) return gone("minimize");
    gtk_window_iconify(window_);
    return {};
  }
  Status unminimize() override {
    if (!window_) return gone("unminimize");
    gtk_window_deiconify(window_);
    return {};
  }
  Status maximize() override {
    if (!window_) return gone("maximize");
    gtk_window_maximize(window_);
    return {};
  }
  Status unmaximize() override {
    if (!window_) return gone("unmaximize");
    gtk_window_unmaximize(window_);
    return {};
  }
  Result<bool> is_maximized() override {
    if (!window_) return gone("is_maximized");
    return gtk_window_is_maximized(window_) != FALSE;
  }
  Result<bool> is_minimized() override {
    if (!window_) return gone("is_minimized");
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    return native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  Result<bool> is_visible() override {
    if (!window_) return gone("is_visible");
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  }
  Status set_focus() override {
    if (!window_) return gone("set_focus");
    gtk_window_present_with_time(window_, event_time());
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  }
  Status present() override {
    if (!window_) return gone("present");
    gtk_window_present_with_time(window_, event_time());
    return {};
  }
  Status set_always_on_top(bool on) override {
    if (!window_) return gone("set_always_on_top");
    gtk_window_set_keep_above(window_, on);
    return {};
  }
  Status set_decorations(bool on) override {
    if (!window_) return gone("set_decorations");
    gtk_window_set_decorated(window_, on);
    return {};
  }
  // An undecorated X11 window gets its shadow from the compositor, if any;
  // there is nothing to switch, so the wish is only kept.
  Status set_shadow(bool on) override {
    if (!window_) return gone("set_shadow");
    shadow_ = on;
    return {};
  }
  Status set_background_color(Rgba color) override;
  Status set_page_background_color(Rgba color) override {
    if (!view_) return gone("set_page_background_color");
    const GdkRGBA rgba = to_gdk(color);
    webkit_web_view_set_background_color(view_, &rgba);
    return {};
  }
  Status set_native_opacity(double opacity) override;
  Status destroy() override {
    if (!window_) return gone("destroy");
    gtk_widget_destroy(GTK_WIDGET(window_));  // on_destroy tells the sink
    return {};
  }
  Status eval(const std::string& script) override {
    if (!view_) return gone("eval");
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  Status navigate(const std::string& url) override {
    if (!view_) return gone("navigate");
    if (url.empty()) return fail("navigate", "empty URL");
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  }
  Result<std::string> url() override {
    if (!view_) return gone("url");
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri ? uri : "");
  }

  void cookies(CookiesReply reply) override;
  void delete_cookie(const BrowserCookie& cookie, StatusReply reply) override;
  void clear_browsing_data(StatusReply reply) override;
  void with_cookie_manager(const std::function<void(Result<CookieManager*>)>& closure) override {
    if (!data_) return closure(fail("CookieManager", "no website data manager"));
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data_);
    if (!manager) return closure(fail("CookieManager", "the engine has no cookie manager"));
    GtkCookieManager cookies(manager);
    closure(static_cast<CookieManager*>(&cookies));
  }

 private:
  static Error gone(std::string_view step) { return fail(step, "the window is destroyed"); }
  static guint32 event_time() {
    const guint32 time = gtk_get_current_event_time();
    return time != GDK_CURRENT_TIME ? time : static_cast<guint32>(g_get_monotonic_time() / 1000);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

  WindowSink* sink() const { return link_->sink; }

  std::shared_ptr<SinkLink> link_;
  struct PendingMove {
    double x, y;  // in the web view
    gint root_x, root_y;
    guint button;
  };

  std::optional<DragBand> drag_band_;
  std::optional<PendingMove> pending_move_;
  bool resizable_ = true;
  bool shadow_ = true;
  GtkWindow* window_ = nullptr;  // null once destroyed
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebsiteDataManager* data_ = nullptr;
  GtkCssProvider* background_ = nullptr;
};

Status GtkNativeWindow::build(GtkApplication* application, const std::string& resource_root,
                              const WindowOptions& options) {
  if (options.data_dir.empty()) {
    data_ = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string data_dir = (options.data_dir / "data").string();
    const std::string cache_dir = (options.data_dir / "cache").string();
    data_ = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", cache_dir.c_str(), nullptr);
  }
  if (!data_) return fail("create_window", "no website data manager");
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data_);
  if (!options.data_dir.empty()) {
    const std::string cookie_file = (options.data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  // The service signs in through a frame of another site; its cookies must stick.
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);

  context_ = webkit_web_context_new_with_website_data_manager(data_);
  register_local_scheme(context_, resource_root);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& script : options.init_scripts) {
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(),
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                               : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  WebKitSettings* settings = webkit_settings_new();
  if (!options.user_agent.empty())
    webkit_settings_set_user_agent(settings, options.user_agent.c_str());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content, "settings", settings,
                                       nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_application(window_, application);
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, options.width, options.height);
  gtk_window_set_resizable(window_, options.resizable);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  shadow_ = options.shadow;

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  if (drag_band_) {
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                 GDK_POINTER_MOTION_MASK);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  }

  // A hidden window still has its native window, as the opacity needs it.
  gtk_widget_realize(GTK_WIDGET(window_));
  if (options.visible) gtk_widget_show(GTK_WIDGET(window_));
  if (!options.page.empty()) webkit_web_view_load_uri(view_, local_page_url(options.page).c_str());
  return {};
}

Status GtkNativeWindow::set_background_color(Rgba color) {
  if (!window_) return gone("set_background_color");
  char css[128];
  std::snprintf(css, sizeof css, "* { background-color: rgba(%u,%u,%u,%.4f); }",
                unsigned{color.red}, unsigned{color.green}, unsigned{color.blue},
                color.alpha / 255.0);
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_));
  if (background_) {
    gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(background_));
    g_object_unref(background_);
  }
  background_ = gtk_css_provider_new();
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(background_, css, -1, &error)) {
    Error failure = fail("set_background_color", error ? error->message : "bad colour");
    if (error) g_error_free(error);
    return failure;
  }
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(background_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return {};
}

Status GtkNativeWindow::set_native_opacity(double opacity) {
  if (!window_) return gone("set_native_opacity");
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!gtk_widget_get_realized(widget) || gtk_widget_get_window(widget) == nullptr)
    return fail("set_native_opacity", "no native window");
  const double clamped = std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0);
  // Without a compositor a translucent window is drawn opaque: say so, and
  // let the caller fade the page instead.
  if (clamped < 1.0 && !gdk_screen_is_composited(gtk_widget_get_screen(widget)))
    return fail("set_native_opacity", "no compositing window manager");
  gtk_widget_set_opacity(widget, clamped);
  return {};
}

void GtkNativeWindow::cookies(CookiesReply reply) {
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data_);
  webkit_cookie_manager_get_all_cookies(
      manager, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CookiesReply> answer(static_cast<CookiesReply*>(data));
        GError* error = nullptr;
        GList* list =
            webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error) {
          Error failure = fail("cookies", error->message);
          g_error_free(error);
          return (*answer)(std::move(failure));
        }
        std::vector<BrowserCookie> found;
        for (GList* item = list; item; item = item->next)
          found.push_back(cookie_from_soup(static_cast<SoupCookie*>(item->data)));
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        (*answer)(std::move(found));
      },
      new CookiesReply(std::move(reply)));
}

void GtkNativeWindow::delete_cookie(const BrowserCookie& cookie, StatusReply reply) {
  auto soup = cookie_to_soup(cookie, "delete_cookie");
  if (!soup) return reply(std::move(soup).take_error());
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data_);
  webkit_cookie_manager_delete_cookie(
      manager, soup.value(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<StatusReply> answer(static_cast<StatusReply*>(data));
        GError* error = nullptr;
        if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                        &error)) {
          Error failure = fail("delete_cookie", error ? error->message : "unknown error");
          if (error) g_error_free(error);
          return (*answer)(std::move(failure));
        }
        (*answer)(Status{});
      },
      new StatusReply(std::move(reply)));
  soup_cookie_free(soup.value());
}

void GtkNativeWindow::clear_browsing_data(StatusReply reply) {
  webkit_website_data_manager_clear(
      data_, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<StatusReply> answer(static_cast<StatusReply*>(data));
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                      &error)) {
          Error failure = fail("clear_browsing_data", error ? error->message : "unknown error");
          if (error) g_error_free(error);
          return (*answer)(std::move(failure));
        }
        (*answer)(Status{});
      },
      new StatusReply(std::move(reply)));
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  if (!self->sink()) return FALSE;
  return self->sink()->close_requested() ? TRUE : FALSE;
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->sink()) self->sink()->destroyed();
}

void GtkNativeWindow::on_active(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  if (!self->window_ || !self->sink()) return;
  self->sink()->focus_changed(gtk_window_is_active(self->window_) != FALSE);
}

void GtkNativeWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  if (!self->sink()) return;
  PageLoadEvent load;
  if (event == WEBKIT_LOAD_STARTED)
    load.phase = PageLoadEvent::Phase::started;
  else if (event == WEBKIT_LOAD_FINISHED)
    load.phase = PageLoadEvent::Phase::finished;
  else
    return;
  const char* uri = webkit_web_view_get_uri(view);
  load.url = uri ? uri : "";
  self->sink()->page_load(load);
}

gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (self->sink()) self->sink()->new_window_requested(url);
    webkit_policy_decision_ignore(decision);  // never a second web view
    return TRUE;
  }
  if (self->sink() && !self->sink()->navigation_requested(url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* GtkNativeWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean GtkNativeWindow::on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  if (!self->window_ || !self->drag_band_ || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS) return FALSE;

  // Position within the web view, from the pointer's place on the screen.
  GdkWindow* native = gtk_widget_get_window(widget);
  gint origin_x = 0, origin_y = 0;
  if (native) gdk_window_get_origin(native, &origin_x, &origin_y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  if (native && !gtk_widget_get_has_window(widget)) {
    origin_x += allocation.x;
    origin_y += allocation.y;
  }
  const double x = event->x_root - origin_x;
  const double y = event->y_root - origin_y;

  detail::FrameGeometry frame;
  frame.width = allocation.width;
  frame.height = allocation.height;
  frame.zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
  frame.resizable = self->resizable_;
  frame.maximized = gtk_window_is_maximized(self->window_) != FALSE;
  const detail::FrameHit hit = detail::frame_hit(x, y, frame, *self->drag_band_);
  if (hit == detail::FrameHit::page) return FALSE;

  const gint root_x = static_cast<gint>(event->x_root);
  const gint root_y = static_cast<gint>(event->y_root);
  if (hit == detail::FrameHit::move) {
    if (event->type == GDK_2BUTTON_PRESS) {
      self->pending_move_.reset();
      if (frame.maximized)
        gtk_window_unmaximize(self->window_);
      else
        gtk_window_maximize(self->window_);
    } else {
      // The move starts once the pointer travels: a move grab taken at the
      // press would swallow the second click of a double click.
      self->pending_move_ = PendingMove{event->x, event->y, root_x, root_y, event->button};
    }
    return TRUE;
  }
  if (event->type == GDK_BUTTON_PRESS)
    gtk_window_begin_resize_drag(self->window_, to_edge(hit), static_cast<gint>(event->button),
                                 root_x, root_y, event->time);
  return TRUE;
}

gboolean GtkNativeWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  if (!self->pending_move_ || !self->window_) return FALSE;
  const PendingMove start = *self->pending_move_;
  if (!gtk_drag_check_threshold(widget, static_cast<gint>(start.x), static_cast<gint>(start.y),
                                static_cast<gint>(event->x), static_cast<gint>(event->y)))
    return TRUE;
  self->pending_move_.reset();
  gtk_window_begin_move_drag(self->window_, static_cast<gint>(start.button), start.root_x,
                             start.root_y, event->time);
  return TRUE;
}

gboolean GtkNativeWindow::on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  if (!self->pending_move_) return FALSE;
  self->pending_move_.reset();  // the press was ours, so is its release
  return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  WindowSink* sink = track->link->sink;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::requested;
  event.url = download_url(download);
  event.destination = default_download_folder() / safe_file_name(suggested);
  if (!sink || !sink->download(event) || event.destination.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  track->allowed = true;
  track->destination = event.destination;
  webkit_download_set_allow_overwrite(download, FALSE);  // an existing file is never replaced
  webkit_download_set_destination(download, event.destination.c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadTrack*>(data)->failed = true;
}

// Comes after "failed" too, so it reports each allowed download once.
void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  if (!track->allowed || track->reported) return;
  track->reported = true;
  WindowSink* sink = track->link->sink;
  if (!sink) return;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::finished;
  event.url = download_url(download);
  event.destination = track->destination;
  event.success = !track->failed;
  if (event.success) {
    const char* written = webkit_download_get_destination(download);
    event.path = written ? std::filesystem::path(written) : track->destination;
  }
  sink->download(event);
}

void GtkNativeWindow::on_download_started(WebKitWebContext*, WebKitDownload* download,
                                          gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  auto* track = new DownloadTrack;
  track->link = self->link_;
  g_object_set_data_full(G_OBJECT(download), "lumenbox-download", track,
                         [](gpointer p) { delete static_cast<DownloadTrack*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), track);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), track);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), track);
}

}  // namespace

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
