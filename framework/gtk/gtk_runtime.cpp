#include "framework/gtk/gtk_runtime.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "framework/dbus/status_notifier_item.h"
#include "framework/engine_renderer.h"
#include "framework/gtk/glib_ptr.h"
#include "framework/gtk/gtk_activation.h"
#include "framework/gtk/gtk_color_scheme.h"
#include "framework/gtk/gtk_native_window.h"
#include "framework/gtk/gtk_window.h"
#include "framework/themed_icon.h"

namespace fw::gtk {

namespace {

// How long giving up the single-instance name (before a restart) or taking it
// back (after one that failed) may take.
constexpr int release_timeout_ms = 2000;
// The bus daemon answers at once; a hung bus must not hold a close up long.
constexpr int tray_host_timeout_ms = 500;
constexpr const char* status_notifier_watcher = "org.kde.StatusNotifierWatcher";

// The GLib main loop under a GtkApplication. The application is unique on
// the session bus under the identifier: a second launch hands its command
// line to the first one and ends with status 0.
class GtkRuntime final : public Runtime {
 public:

  Status attach(RuntimeHost& host, const AppContext& context,
                const std::vector<std::string>& args) override {
    host_ = &host;
    context_ = context;
    args_ = args;
    if (!g_application_id_is_valid(context.identifier.c_str()))
      return fail("application id", "\"" + context.identifier + "\" is not valid");
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE);
    GErrorOut error;
    if (!adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()))) {
      // Without a session bus there is no way to find a running instance.
      std::fprintf(stderr, "[framework] single instance off: %s\n",
                   error.message("no session bus").c_str());
      flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
    application_ = adopt(new_application(context.identifier.c_str(), flags));
    g_object_set(application_.get(), "register-session", TRUE, nullptr);
    g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(application_.get(), "query-end", G_CALLBACK(on_query_end), this);
    return {};
  }

  int run() override {
    std::vector<std::string> words;
    words.push_back(program_name(context_));
    words.insert(words.end(), args_.begin(), args_.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(application_.get()),
                                         static_cast<int>(words.size()), argv.data());
    // The process ends next, without tearing the windows down.
    end_downloads(nullptr);
    for (guint source : signal_sources_) g_source_remove(source);
    signal_sources_.clear();
    return started_ ? exit_code_ : status;
  }

  void quit(int code) override {
    exit_code_ = code;
    if (held_) {
      held_ = false;
      g_application_release(G_APPLICATION(application_.get()));
    }
    g_application_quit(G_APPLICATION(application_.get()));
  }

  void release_instance() override {
    if (application_ == nullptr) return;
    GApplication* application = G_APPLICATION(application_.get());
    // The exec that follows closes the bus connection, which frees the name
    // too, but only once the bus notices; giving it up first leaves no gap.
    // Without a connection the application never owned a name.
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    const gchar* name = g_application_get_application_id(application);
    if (bus == nullptr || name == nullptr) return;
    GErrorOut error;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        release_timeout_ms, nullptr, error.out()));
    if (error) std::fprintf(stderr, "[framework] releasing %s: %s\n", name, error.message().c_str());
  }

  bool reclaim_instance() override {
    if (application_ == nullptr) return true;
    GApplication* application = G_APPLICATION(application_.get());
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    const gchar* name = g_application_get_application_id(application);
    if (bus == nullptr || name == nullptr) return true;  // never owned one
    constexpr guint32 do_not_queue = 4, primary_owner = 1, already_owner = 4;
    GErrorOut error;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        release_timeout_ms, nullptr, error.out()));
    if (error) {
      std::fprintf(stderr, "[framework] taking %s back: %s\n", name, error.message().c_str());
      return false;
    }
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    return answer == primary_owner || answer == already_owner;
  }

  Result<std::uint32_t> inhibit_logout(const std::string& reason) override {
    if (!started_) return fail("inhibit_logout", "the toolkit is not running");
    GtkWindow* window = gtk_application_get_active_window(application_.get());
    const guint id =
        gtk_application_inhibit(application_.get(), window, GTK_APPLICATION_INHIBIT_LOGOUT,
                                reason.c_str());
    if (id == 0) return fail("inhibit_logout", "no session manager took the hold");
    return static_cast<std::uint32_t>(id);
  }

  void uninhibit_logout(std::uint32_t id) override {
    if (application_ && id != 0) gtk_application_uninhibit(application_.get(), id);
  }

  void show_message(const std::string& title, const std::string& body) override {
    // No owner window and not modal: the program goes on while the box is open.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
  }

  void wake() override {
    g_idle_add_full(G_PRIORITY_DEFAULT, on_wake, this, nullptr);
  }

  void wake_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    using Task = std::function<void()>;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)),
        [](gpointer data) -> gboolean {
          (*static_cast<Task*>(data))();
          return G_SOURCE_REMOVE;
        },
        give_callback_data(std::move(task)), [](gpointer data) { take_callback_data<Task>(data); });
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                      WindowSink& sink) override {
    if (!started_) return fail("create_window", "the toolkit is not running");
    return create_gtk_window(application_.get(), context_.resource_root, options, sink);
  }

  // The icon lives on the application's own bus connection; without a
  // session bus it shows nowhere and the program goes on through its window.
  Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& options,
                                                  TraySink& sink) override {
    if (!started_) return fail("create_tray", "the toolkit is not running");
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get()));
    if (bus == nullptr) std::fprintf(stderr, "[framework] tray icon off: no session bus\n");
    return dbus::create_status_notifier_item(bus, context_.identifier, options, sink);
  }

  void open_uri(const std::string& uri, StatusReply done) override {
    // GIO finds the handler and starts it without blocking the loop.
    GdkDisplay* display = gdk_display_get_default();
    auto launch = display ? adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)))
                          : GObjectPtr<GAppLaunchContext>();
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), launch.get(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          auto reply = take_callback_data<StatusReply>(data);
          GErrorOut error;
          Status status;
          if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
            status = fail("open_uri", error.message());
          (*reply)(std::move(status));
        },
        give_callback_data(std::move(done)));
  }

  // Asked of the bus each time: hosts come and go with the desktop's panel.
  // A watcher alone shows no icon: a tray is there only once a host (the
  // panel's notification area) has registered with it.
  bool tray_host_present() const override {
    if (!started_) return false;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get()));
    if (bus == nullptr) return false;
    VariantPtr owned(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", status_notifier_watcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        tray_host_timeout_ms, nullptr, nullptr));
    if (!owned) return false;
    gboolean has_owner = FALSE;
    g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner == FALSE) return false;
    VariantPtr hosted(g_dbus_connection_call_sync(
        bus, status_notifier_watcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", status_notifier_watcher, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, tray_host_timeout_ms, nullptr, nullptr));
    // A watcher that does not answer is taken at its word that it is a tray,
    // as before the property was asked.
    if (!hosted) return true;
    VariantPtr boxed(g_variant_get_child_value(hosted.get(), 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return true;
    return g_variant_get_boolean(value.get()) != FALSE;
  }

  void apply_color_scheme(ColorScheme scheme) override {
    set_toolkit_theme(toolkit_theme_for(scheme, own_theme_));
  }

  ColorScheme toolkit_color_scheme() const override { return own_scheme_.load(); }

  Result<std::filesystem::path> app_data_dir() const override {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') return fail("app_data_dir", "no user data folder");
    if (context_.identifier.empty()) return fail("app_data_dir", "no application identifier");
    return std::filesystem::path(base) / context_.identifier;
  }

  std::optional<std::filesystem::path> download_dir() const override {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    return std::filesystem::path(folder);
  }

 private:
  static void on_startup(GApplication*, gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
      self->signal_sources_.push_back(g_unix_signal_add(signal, on_signal, self));
    self->set_default_icon();
    // The desktop's own theme, before the program asks for another scheme.
    self->own_theme_ = read_toolkit_theme();
    const char* env_theme = g_getenv("GTK_THEME");
    self->own_scheme_ = fw::toolkit_color_scheme(self->own_theme_, env_theme ? env_theme : "");
  }

  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                             gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    if (g_application_command_line_get_is_remote(command_line)) {
      gint argc = 0;
      const GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
      std::vector<std::string> args;
      for (gint i = 1; i < argc; ++i) args.emplace_back(argv.get()[i]);
      const gchar* cwd = g_application_command_line_get_cwd(command_line);
      self->host_->second_instance(args, cwd ? cwd : "");
      return 0;
    }
    if (!self->started_) {
      self->started_ = true;
      // Hidden windows or none at all must not end the application.
      g_application_hold(application);
      self->held_ = true;
      self->host_->ready();
    }
    return 0;
  }

  static void on_query_end(GtkApplication*, gpointer data) {
    static_cast<GtkRuntime*>(data)->host_->exit_requested(0);
  }

  static gboolean on_signal(gpointer data) {
    static_cast<GtkRuntime*>(data)->host_->exit_requested(0);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_wake(gpointer data) {
    static_cast<GtkRuntime*>(data)->host_->run_posted_tasks();
    return G_SOURCE_REMOVE;
  }

  // Installed, the icon comes from the theme at every size it has there;
  // otherwise from the sizes compiled in, of which the desktop picks one.
  void set_default_icon() {
    if (auto name = themed_icon_name(context_.identifier)) {
      gtk_window_set_default_icon_name(name->c_str());
      return;
    }
    GListPtr pixbufs(nullptr, GListFreeFull{g_object_unref});
    auto add = [&](const Icon& icon) {
      const auto expected = static_cast<std::size_t>(icon.width) * icon.height * 4;
      if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != expected) return;
      BytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                    icon.width, icon.height, icon.width * 4);
      if (pixbuf) pixbufs.reset(g_list_append(pixbufs.release(), pixbuf));
    };
    add(context_.default_window_icon);
    for (const auto& icon : context_.more_window_icons) add(icon);
    if (pixbufs) gtk_window_set_default_icon_list(pixbufs.get());
  }

  RuntimeHost* host_ = nullptr;
  AppContext context_;
  std::vector<std::string> args_;
  GObjectPtr<GtkApplication> application_;
  std::vector<guint> signal_sources_;
  bool started_ = false;
  ToolkitTheme own_theme_;                                   // main thread
  std::atomic<ColorScheme> own_scheme_{ColorScheme::no_preference};
  bool held_ = false;
  int exit_code_ = 0;
};

}  // namespace

RuntimePtr new_runtime() {
  // Before the toolkit starts: the engine reads its renderer choice once.
  choose_engine_renderer();
  return std::make_unique<GtkRuntime>();
}

}  // namespace fw::gtk
