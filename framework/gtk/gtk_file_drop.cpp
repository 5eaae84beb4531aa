// Files dropped from other programs reach the page. The engine gives a page
// no files from any drop (a page could drag a local path to itself and read
// the file back), so the window takes over a drag that another program
// started and that names files: it reads the URI list itself (or has the
// document portal name the files behind a sandboxed program's transfer key),
// keeps the local regular files the user may read, and hands the page, through a script of its
// own world (scripts/file_drop.js), the hover events and then the drop of
// exactly those files on the element under the pointer. The files come to
// the page as files the user chose do (through this window's file chooser
// answering that script's one input, under a key made for that drop), so
// the engine reads them from disk as the page sends them. A drag that
// starts in our own view, or names no such files, stays the engine's.
#include <glib/gstdio.h>
#include <sys/random.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/gtk/gtk_native_window.h"

extern "C" void fw_gtk_scripts_register_resource(void);

namespace fw::gtk {
namespace {

constexpr const char* drop_world = "fw-file-drop";
constexpr const char* chooser_key_prefix = "application/x-file-drop-";
constexpr const char* uri_list = "text/uri-list";
// The file-transfer portal's, for files a sandboxed program drags out: its
// data is a key, for which the document portal names paths we may read.
constexpr const char* portal_targets[] = {"application/vnd.portal.filetransfer", "application/vnd.portal.files"};

enum class Mode { waiting, files, engine };

struct Drag {
  GObjectPtr<GdkDragContext> context;
  Mode mode = Mode::waiting;
  std::vector<std::string> paths;
  std::vector<std::string> types;
  double x = 0, y = 0;  // the last pointer position, in the view
  guint time = 0;
  bool drop_waiting = false;  // dropped before the file list came
  guint leave_source = 0;
};

struct DropSite {
  Drag drag;
  // The files of the drop being handed over, for the chooser key's one request.
  std::string chooser_key;
  std::vector<std::string> dropped;

  ~DropSite() {
    if (drag.leave_source != 0) g_source_remove(drag.leave_source);
  }
};

DropSite* site_of(WebKitWebView* view) {
  return static_cast<DropSite*>(g_object_get_data(G_OBJECT(view), "fw-file-drop"));
}

const std::string& drop_script() {
  static const std::string script = [] {
    fw_gtk_scripts_register_resource();
    BytesPtr bytes(g_resources_lookup_data("/fw/gtk/scripts/file_drop.js", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    return data ? std::string(data, size) : std::string();
  }();
  return script;
}

// The target the drag offers its files under, or none.
GdkAtom file_target(GdkDragContext* context) {
  GdkAtom found = GDK_NONE;
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    auto atom = GDK_POINTER_TO_ATOM(item->data);
    GCharPtr name(gdk_atom_name(atom));
    const std::string target = name ? name.get() : "";
    if (target == uri_list) return atom;
    for (const char* portal : portal_targets)
      if (target == portal && found == GDK_NONE) found = atom;
  }
  return found;
}

// Another program's drag that offers files; never one from our own view.
bool foreign_file_drag(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr && file_target(context) != GDK_NONE;
}

bool current(const DropSite& site, GdkDragContext* context) { return site.drag.context.get() == context; }

bool readable_regular_file(const char* path) {
  return g_file_test(path, G_FILE_TEST_IS_REGULAR) && g_access(path, R_OK) == 0;
}

bool is_portal_target(GdkAtom target) {
  GCharPtr name(gdk_atom_name(target));
  for (const char* portal : portal_targets)
    if (name && std::string(name.get()) == portal) return true;
  return false;
}

// The local regular files the user can read among the dropped URIs.
std::vector<std::string> local_files(GtkSelectionData* data) {
  std::vector<std::string> paths;
  GStrvPtr uris(gtk_selection_data_get_uris(data));
  if (!uris) return paths;
  for (gchar** uri = uris.get(); *uri != nullptr; ++uri) {
      GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (!path) continue;
    if (readable_regular_file(path.get())) paths.emplace_back(path.get());
  }
  return paths;
}

std::string mime_type_of(const std::string& path) {
  GCharPtr type(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
  GCharPtr mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
  return mime ? mime.get() : "application/octet-stream";
}

// A key no page can guess, for the chooser to know the drop's own request.
std::string new_chooser_key() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    key += digits[byte >> 4];
    key += digits[byte & 15];
  }
  return key;
}

// The reply of the drop script, for the drag it concerns.
enum class Step { hover, leave, drop };

struct ScriptReply {
  GObjectPtr<GdkDragContext> context;
  guint time = 0;
  Step step = Step::hover;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptReply> reply(static_cast<ScriptReply*>(data));
  auto* view = WEBKIT_WEB_VIEW(source);
  GErrorOut error;
  GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(view, result, error.out()));
  const bool taken = value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
  if (reply->step == Step::leave) return;
  if (reply->step == Step::drop) {
    if (DropSite* site = site_of(view)) {
      site->chooser_key.clear();
      site->dropped.clear();
    }
    gtk_drag_finish(reply->context.get(), taken, FALSE, reply->time);
    return;
  }
  // Copied only: a move would have the other program delete its files.
  const bool copies = (gdk_drag_context_get_actions(reply->context.get()) & GDK_ACTION_COPY) != 0;
  gdk_drag_status(reply->context.get(), taken && copies ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0),
                  reply->time);
}

void run_script(WebKitWebView* view, Step step, const Drag& drag, const std::string& key = "") {
  const char* action = step == Step::drop ? "drop" : step == Step::leave ? "leave" : "over";
  const double zoom = webkit_web_view_get_zoom_level(view);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "action", g_variant_new_string(action));
  g_variant_builder_add(&arguments, "{sv}", "x", g_variant_new_double(drag.x / (zoom > 0 ? zoom : 1)));
  g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(drag.y / (zoom > 0 ? zoom : 1)));
  // The engine passes numbers, strings and dictionaries only: the types a line each.
  std::string types;
  for (const auto& type : drag.types) types += (types.empty() ? "" : "\n") + type;
  g_variant_builder_add(&arguments, "{sv}", "types", g_variant_new_string(types.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "token", g_variant_new_string(key.c_str()));
  auto* reply = new ScriptReply{retain(drag.context.get()), drag.time, step};
  webkit_web_view_call_async_javascript_function(view, drop_script().c_str(), -1, g_variant_builder_end(&arguments),
                                                 drop_world, nullptr, nullptr, on_script_done, reply);
}

void hand_over_drop(WebKitWebView* view, DropSite& site) {
  site.chooser_key = new_chooser_key();
  site.dropped = site.drag.paths;
  run_script(view, Step::drop, site.drag, site.chooser_key);
  site.drag = Drag{};
}

void forget_drag(DropSite& site) {
  if (site.drag.leave_source != 0) g_source_remove(site.drag.leave_source);
  site.drag = Drag{};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  DropSite* site = site_of(view);
  if (site == nullptr || !foreign_file_drag(context)) return FALSE;
  if (!current(*site, context)) {
    forget_drag(*site);
    site->drag.context = retain(context);
    gtk_drag_get_data(widget, context, file_target(context), time);
  }
  Drag& drag = site->drag;
  drag.x = x;
  drag.y = y;
  drag.time = time;
  switch (drag.mode) {
    case Mode::engine:
      return FALSE;
    case Mode::waiting:
      // Answered once the list has come: the source waits for one answer a position.
      return TRUE;
    case Mode::files:
      run_script(view, Step::hover, drag);
      return TRUE;
  }
  return TRUE;
}

// The drag's files are known (`paths` may be empty): ours from here on, or the engine's.
void take_file_list(WebKitWebView* view, GdkDragContext* context, std::vector<std::string> paths) {
  DropSite* site = site_of(view);
  if (site == nullptr || !current(*site, context) || site->drag.mode != Mode::waiting) return;
  Drag& drag = site->drag;
  drag.paths = std::move(paths);
  if (drag.paths.empty()) {
    // Links, or files we may not read: the engine's drag as any other.
    drag.mode = Mode::engine;
    const bool dropped = drag.drop_waiting;
    // The engine's handlers come after ours: the motion (and a drop that
    // came meanwhile) again, for them.
    const gint x = static_cast<gint>(drag.x), y = static_cast<gint>(drag.y);
    gboolean handled = FALSE;
    g_signal_emit_by_name(view, "drag-motion", context, x, y, drag.time, &handled);
    if (dropped) g_signal_emit_by_name(view, "drag-drop", context, x, y, drag.time, &handled);
    return;
  }
  drag.mode = Mode::files;
  for (const auto& path : drag.paths) drag.types.push_back(mime_type_of(path));
  if (drag.drop_waiting) {
    hand_over_drop(view, *site);
    return;
  }
  run_script(view, Step::hover, drag);
}

struct PortalLookup {
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<GdkDragContext> context;
};

void on_portal_files(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PortalLookup> lookup(static_cast<PortalLookup*>(data));
  GErrorOut error;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  std::vector<std::string> paths;
  if (reply) {
    gchar** named = nullptr;
    g_variant_get(reply.get(), "(^as)", &named);
    GStrvPtr files(named);
    for (gchar** file = files.get(); file && *file != nullptr; ++file)
      if (readable_regular_file(*file)) paths.emplace_back(*file);
  }
  take_file_list(lookup->view.get(), lookup->context.get(), std::move(paths));
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  DropSite* site = site_of(view);
  if (site == nullptr || !current(*site, context) || site->drag.mode != Mode::waiting) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");  // ours, not the engine's
  if (!is_portal_target(gtk_selection_data_get_target(data))) {
    take_file_list(view, context, local_files(data));
    return;
  }
  // The portal's key: the document portal names the files it stands for.
  GApplication* application = g_application_get_default();
  GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  // The key as text, without the NUL a sender may add.
  const auto* text = reinterpret_cast<const char*>(bytes);
  const std::string key = text && length > 0 ? std::string(text, strnlen(text, static_cast<std::size_t>(length))) : "";
  if (bus == nullptr || key.empty()) {
    take_file_list(view, context, {});
    return;
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_call(bus, "org.freedesktop.portal.Documents", "/org/freedesktop/portal/documents",
                         "org.freedesktop.portal.FileTransfer", "RetrieveFiles",
                         g_variant_new("(sa{sv})", key.c_str(), &options), G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, on_portal_files,
                         new PortalLookup{retain(view), retain(context)});
}

gboolean on_leave_later(gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  if (DropSite* site = site_of(view)) {
    site->drag.leave_source = 0;
    if (site->drag.mode == Mode::files) run_script(view, Step::leave, site->drag);
    site->drag = Drag{};
  }
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  DropSite* site = site_of(view);
  if (site == nullptr || !current(*site, context) || site->drag.mode == Mode::engine) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // A drop comes right after a leave: only a leave without one is the page's.
  if (site->drag.leave_source == 0) site->drag.leave_source = g_idle_add(on_leave_later, view);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  DropSite* site = site_of(view);
  if (site == nullptr || !current(*site, context) || site->drag.mode == Mode::engine) return FALSE;
  Drag& drag = site->drag;
  if (drag.leave_source != 0) {
    g_source_remove(drag.leave_source);
    drag.leave_source = 0;
  }
  drag.x = x;
  drag.y = y;
  drag.time = time;
  if (drag.mode == Mode::waiting) {
    drag.drop_waiting = true;
    return TRUE;
  }
  hand_over_drop(view, *site);
  return TRUE;
}

}  // namespace

bool answer_with_dropped_files(WebKitWebView* view, WebKitFileChooserRequest* request) {
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  if (types == nullptr || types[0] == nullptr || !g_str_has_prefix(types[0], chooser_key_prefix)) return false;
  DropSite* site = site_of(view);
  // Only the drop's own input, once: a page that names such a key gets nothing.
  if (site == nullptr || site->chooser_key.empty() || types[1] != nullptr ||
      types[0] != std::string(chooser_key_prefix) + site->chooser_key) {
    webkit_file_chooser_request_cancel(request);
    return true;
  }
  std::vector<const gchar*> files;
  for (const auto& path : site->dropped) files.push_back(path.c_str());
  files.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, files.data());
  site->chooser_key.clear();
  site->dropped.clear();
  return true;
}

void connect_file_drop(GtkNativeWindow& window) {
  WebKitWebView* view = window.view();
  auto* site = new DropSite{};
  g_object_set_data_full(G_OBJECT(view), "fw-file-drop", site,
                         [](gpointer data) { delete static_cast<DropSite*>(data); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
}

}  // namespace fw::gtk
