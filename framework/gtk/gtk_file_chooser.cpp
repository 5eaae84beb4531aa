// The page's file input opens the desktop's file chooser: through the XDG
// desktop portal when one answers on the session bus (so a sandboxed program
// can read what the user picked, and the desktop's own dialog shows), GTK's
// own dialog otherwise. A dialog that is cancelled leaves the input as it was.
#include <string>
#include <vector>

#include "framework/gtk/gtk_native_window.h"
#include "framework/i18n.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace fw::gtk {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
// The portal puts the caller's bus name and token after this prefix, which lets the request's path
// be worked out before the call is made.
constexpr const char* request_path_prefix = "/org/freedesktop/portal/desktop/request/";

// One file input waiting for its answer. A unique_ptr owns it until a signal handler's data
// pointer takes over, and the response handler puts it back into a unique_ptr, so it is freed once
// the page has been answered.
struct ChooserRequest {
  GObjectPtr<WebKitFileChooserRequest> request;
  GObjectPtr<GtkWindow> parent;
  GObjectPtr<GDBusConnection> bus;
  guint subscription = 0;
  // The object path now subscribed to, compared with the one the portal returns.
  std::string handle;

  // An id of 0 means no subscription, and only then may bus be null. Deleting the request inside
  // its own response handler is what ends the subscription.
  ~ChooserRequest() {
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
  }
};

const char* dialog_title(WebKitFileChooserRequest* request) {
  return webkit_file_chooser_request_get_select_multiple(request) ? _("Select Files") : _("Select File");
}

// Every way of choosing ends here. No paths means cancel, whether the user backed out or nothing
// usable came back.
void select_paths(WebKitFileChooserRequest* request, const std::vector<std::string>& paths) {
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(request);
    return;
  }
  std::vector<const gchar*> files;
  for (const auto& path : paths) files.push_back(path.c_str());
  // The engine finds the end of the array by this null. The other entries point into paths, which
  // must stay unchanged until the call returns.
  files.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, files.data());
}

// GTK's own dialog, for a desktop without the portal.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserRequest> pending(static_cast<ChooserRequest*>(data));
  const GObjectPtr<GtkNativeDialog> owned_dialog = adopt(dialog);  // made for this one answer
  std::vector<std::string> paths;
  // Any other response, such as cancelling or closing the dialog, leaves paths empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK hands over both the list and its strings, so each name is freed with g_free along with
    // the list.
    const GSListPtr files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)), GSListFreeFull{g_free});
    for (GSList* file = files.get(); file != nullptr; file = file->next)
      paths.emplace_back(static_cast<const char*>(file->data));
  }
  select_paths(pending->request.get(), paths);
}

// Used when there is no session bus and when the portal call fails. It returns at once, and the
// answer comes through on_dialog_response.
void open_gtk_dialog(std::unique_ptr<ChooserRequest> pending) {
  WebKitFileChooserRequest* request = pending->request.get();
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      dialog_title(request), pending->parent.get(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser,
                                       webkit_file_chooser_request_get_select_multiple(request));
  // Null when the input accepts any type, and then the dialog shows all files.
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_add_filter(chooser, filter);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Ownership passes to the response handler here. The request pointer used above stays valid
  // because the handler frees it only after the answer.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Names the parent window in the portal's form, "x11:" and the window id in hexadecimal: id
// 0x3a00007 gives "x11:3a00007". The longest result, 4 characters, 16 digits and the final NUL,
// fits the buffer.
std::string parent_handle(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  // Checked at run time, since a GTK built with X11 may be running on Wayland. A window not yet
  // realized has no GdkWindow at all.
  if (native != nullptr && GDK_IS_X11_WINDOW(native)) {
    char handle[32];
    g_snprintf(handle, sizeof handle, "x11:%lx",
               static_cast<unsigned long>(gdk_x11_window_get_xid(native)));
    return handle;
  }
#endif
  return "";  // the portal's dialog then simply has no parent
}

// Returns a floating variant, which the "@a{sv}" in the caller's g_variant_new takes over.
GVariant* portal_options(WebKitFileChooserRequest* request, const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // Must be the token used in the subscribed path, or the response would arrive on another object.
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  g_variant_builder_add(
      &options, "{sv}", "multiple",
      g_variant_new_boolean(webkit_file_chooser_request_get_select_multiple(request)));
  const gchar* const* mime_types = webkit_file_chooser_request_get_mime_types(request);
  // All accepted types go into one filter, so image/png and image/jpeg are shown together. With no
  // types, the option is left out.
  if (mime_types != nullptr && mime_types[0] != nullptr) {
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
    for (auto* type = mime_types; *type != nullptr; ++type)
      g_variant_builder_add(&patterns, "(us)", 1u, *type);
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    // Adding the patterns builder through this format also ends it, so it needs no
    // g_variant_builder_end of its own.
    g_variant_builder_add(&filters, "(sa(us))", _("Accepted files"), &patterns);
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
  }
  return g_variant_builder_end(&options);
}

void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  // Freed on return, which also unsubscribes from the signal.
  std::unique_ptr<ChooserRequest> pending(static_cast<ChooserRequest*>(data));
  guint32 response = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  const VariantPtr owned_results(results);
  std::vector<std::string> paths;
  const gchar** uris = nullptr;
  // Only response 0 carries a choice; any other value falls through to a cancel.
  if (response == 0 && results != nullptr && g_variant_lookup(results, "uris", "^a&s", &uris)) {
    // The array is ours, its strings the variant's.
    const std::unique_ptr<const gchar*, GFree> owned_uris(uris);
    for (auto* uri = uris; *uri != nullptr; ++uri) {
      if (const GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)}) paths.emplace_back(path.get());
    }
  }
  select_paths(pending->request.get(), paths);
}

// Listens on one request's path only, so responses to other choosers do not come here. No match
// rule is needed because the portal sends the signal straight to the caller.
void subscribe(ChooserRequest& pending, const std::string& handle) {
  // Must come before the new id is stored, or the old subscription could no longer be ended.
  if (pending.subscription != 0) g_dbus_connection_signal_unsubscribe(pending.bus.get(), pending.subscription);
  pending.handle = handle;
  // The subscription owns the request until the response comes.
  pending.subscription = g_dbus_connection_signal_subscribe(
      pending.bus.get(), portal_name, "org.freedesktop.portal.Request", "Response", handle.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, on_portal_response, &pending, nullptr);
}

// Holds the request without owning it, since the response handler frees it. Only the failure
// branch takes ownership.
void on_open_file_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<ChooserRequest*>(data);
  GErrorOut error;
  const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (!reply) {
    // No portal, or one without a file chooser: GTK's own dialog instead.
    g_dbus_connection_signal_unsubscribe(pending->bus.get(), pending->subscription);
    // Keeps the destructor from unsubscribing the same id a second time.
    pending->subscription = 0;
    open_gtk_dialog(std::unique_ptr<ChooserRequest>(pending));
    return;
  }
  // Borrowed from the reply, so it is valid only while the reply lives; subscribe keeps a copy.
  const gchar* handle = nullptr;
  g_variant_get(reply.get(), "(&o)", &handle);
  // An older portal names its own request object.
  if (handle != nullptr && pending->handle != handle) subscribe(*pending, handle);
}

// The counter keeps tokens distinct within this process, and the random part makes them hard to
// predict. Only letters, digits and underscores appear, as an object path requires.
std::string request_token() {
  static unsigned counter = 0;
  return "chooser_" + std::to_string(++counter) + "_" +
         std::to_string(g_random_int_range(0, 1 << 30));
}

// Returns TRUE on every path, so the engine does not open a chooser of its own.
gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
  // The drop script's own input is answered here without any dialog.
  if (answer_with_dropped_files(view, request)) return TRUE;
  auto* self = static_cast<GtkNativeWindow*>(data);
  auto pending = std::make_unique<ChooserRequest>();
  // The answer comes after this handler has returned, so the request needs a reference of its own.
  pending->request = retain(request);
  if (self->window()) pending->parent = retain(self->window());
  GApplication* application = g_application_get_default();
  GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
  if (bus == nullptr) {
    open_gtk_dialog(std::move(pending));
    return TRUE;
  }
  pending->bus = retain(bus);
  const std::string token = request_token();
  // A bus name of ":1.42" becomes "1_42", the form the portal uses in request paths.
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without its ':'
  for (auto& c : sender)
    if (c == '.') c = '_';
  // Subscribes before the call, so that a quick response cannot be missed.
  subscribe(*pending, request_path_prefix + sender + "/" + token);
  GVariant* options = portal_options(request, token);
  const std::string parent = parent_handle(self->window());
  auto* raw = pending.release();
  // G_MAXINT sets no time limit, so a slow portal does not lead to a second dialog from GTK.
  g_dbus_connection_call(bus, portal_name, portal_path, "org.freedesktop.portal.FileChooser",
                         "OpenFile",
                         g_variant_new("(ss@a{sv})", parent.c_str(), dialog_title(request), options),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
                         on_open_file_reply, raw);
  return TRUE;
}

}  // namespace

// The handler keeps the window's address, so the window must stay in place for as long as the view
// can emit this signal.
void connect_file_chooser(GtkNativeWindow& window) {
  g_signal_connect(window.view(), "run-file-chooser", G_CALLBACK(on_run_file_chooser), &window);
}

}  // namespace fw::gtk
