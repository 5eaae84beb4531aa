// A notification server for tests: owns org.freedesktop.Notifications on the
// session bus and speaks the protocol as desktop notification daemons do
// (GetCapabilities, GetServerInformation, Notify, CloseNotification, the
// signals NotificationClosed and ActionInvoked). With --file-manager it also
// owns org.freedesktop.FileManager1 and answers ShowItems.
//
// Every call is appended to the file named by NOTIFY_LOG as one JSON object a
// line. A test makes the "user" act through org.lumenbox.test.Control on the
// same object: InvokeAction(id, key) picks an action, Dismiss(id) closes one.
// Prints "ready" on standard output once it owns its names.
//
//   NOTIFY_LOG=FILE notification_server [--file-manager]
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// GDBus checks incoming calls against this description before passing them on, so on_call can
// unpack arguments without testing their types. Changing a signature here means changing the
// matching format string there.
constexpr const char* introspection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u" name="id"/><arg type="u" name="reason"/></signal>
    <signal name="ActionInvoked"><arg type="u" name="id"/><arg type="s" name="action_key"/></signal>
  </interface>
  <interface name="org.lumenbox.test.Control">
    <method name="InvokeAction"><arg type="u" name="id" direction="in"/><arg type="s" name="key" direction="in"/></method>
    <method name="Dismiss"><arg type="u" name="id" direction="in"/></method>
  </interface>
</node>)XML";

// Both methods take the same arguments, which lets one branch of on_call serve them.
constexpr const char* file_manager_introspection = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
  </interface>
</node>)XML";

constexpr const char* path = "/org/freedesktop/Notifications";
// Reason numbers carried by NotificationClosed, as the desktop notification specification defines
// them.
constexpr guint32 reason_dismissed = 2;
constexpr guint32 reason_closed_by_call = 3;

// Raised before use, so the first id is 1; 0 must stay free because a replaces_id of 0 asks for a
// new notification.
guint32 last_id = 0;
// Names still to be acquired before "ready" is printed; main raises it when the file manager's
// name is wanted too.
int names_wanted = 1;

// JSON text of a string: GVariant's own printer writes GVariant text, so
// strings are quoted here.
std::string quoted(const char* text) {
  std::string out = "\"";
  // Read as unsigned, because bytes of UTF-8 text above 0x7f could be negative as plain char and
  // would then pass for control characters below.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    switch (*c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default:
        if (*c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
          out += escaped;
        } else {
          // Bytes of multi-byte UTF-8 characters are copied through unchanged, which JSON allows.
          out += static_cast<char>(*c);
        }
    }
  }
  return out + "\"";
}

std::string string_list(GVariant* list) {
  std::string out = "[";
  GVariantIter iter;
  const gchar* item = nullptr;
  g_variant_iter_init(&iter, list);
  bool first = true;
  // The "&s" format lends a pointer into the list, so nothing is freed here and the item is copied
  // by quoted.
  while (g_variant_iter_next(&iter, "&s", &item)) {
    if (!first) out += ",";
    first = false;
    out += quoted(item);
  }
  return out + "]";
}

// The file is opened and closed for each line, so a test can read a line as soon as it is
// recorded. Without NOTIFY_LOG calls are still answered, just not logged.
void record(const std::string& line) {
  const char* log = std::getenv("NOTIFY_LOG");
  if (!log) return;
  if (FILE* file = std::fopen(log, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

void emit(GDBusConnection* bus, const char* signal, GVariant* parameters) {
  // No destination is given, so the signal goes to every listener on the bus. The call takes over
  // the floating parameters, and callers must not release them.
  g_dbus_connection_emit_signal(bus, nullptr, path, "org.freedesktop.Notifications", signal, parameters,
                                nullptr);
}

// The id is passed in because on_call chooses it; the parameters hold only the id to be replaced.
std::string notify_line(GVariant* parameters, guint32 id) {
  const gchar *app_name, *app_icon, *summary, *body;
  guint32 replaces = 0;
  gint32 expire = 0;
  GVariant* actions = nullptr;
  GVariant* hints = nullptr;
  // The "&s" strings point into parameters and need no release. The "@" formats hand out new
  // references to actions and hints, which are dropped at the end.
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &app_icon, &summary, &body,
                &actions, &hints, &expire);
  std::string hint_names = "[";
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, hints);
  bool first = true;
  std::string image;
  std::string progress;  // the "value" hint: how far a job has come
  // Each turn yields a borrowed key but a new reference to the value, which has to be released
  // before the next turn.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    if (!first) hint_names += ",";
    first = false;
    hint_names += quoted(key);
    // A hint's value can have any type, so the type is checked before unpacking; a mismatch leaves
    // just the hint's name in the log. Only the size is kept: a picture 64 wide and 48 high is
    // logged as "image":[64,48].
    if (std::strcmp(key, "image-data") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE("(iiibiiay)"))) {
      gint32 width, height, stride, bits, channels;
      gboolean alpha;
      g_variant_get(value, "(iiibii@ay)", &width, &height, &stride, &alpha, &bits, &channels, nullptr);
      image = ",\"image\":[" + std::to_string(width) + "," + std::to_string(height) + "]";
    }
    if (std::strcmp(key, "value") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
      progress = ",\"value\":" + std::to_string(g_variant_get_int32(value));
    g_variant_unref(value);
  }
  hint_names += "]";
  // The image and progress pieces start with their own comma and stand beside "hints", not inside
  // it. They are empty, and the fields absent, when the hint was not sent.
  std::string line = "{\"method\":\"Notify\",\"id\":" + std::to_string(id) +
                     ",\"app_name\":" + quoted(app_name) + ",\"replaces_id\":" + std::to_string(replaces) +
                     ",\"app_icon\":" + quoted(app_icon) + ",\"summary\":" + quoted(summary) +
                     ",\"body\":" + quoted(body) + ",\"actions\":" + string_list(actions) +
                     ",\"hints\":" + hint_names + image + progress + ",\"expire_timeout\":" + std::to_string(expire) + "}";
  g_variant_unref(actions);
  g_variant_unref(hints);
  return line;
}

// Whether the server says it reads markup in the body (--body-markup).
bool body_markup = false;

// One handler serves the three interfaces. Each branch must answer the invocation exactly once,
// since a caller without an answer waits until its timeout. The file manager is told apart by
// interface, the rest by method name alone, so those names must stay distinct.
void on_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar* interface, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(interface, "org.freedesktop.FileManager1") == 0) {
    GVariant* uris = nullptr;
    // The startup id is skipped by passing null for it.
    g_variant_get(parameters, "(@as&s)", &uris, nullptr);
    record("{\"method\":" + quoted(method) + ",\"uris\":" + string_list(uris) + "}");
    g_variant_unref(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    record("{\"method\":\"GetCapabilities\"}");
    // The "^as" format reads up to the closing nullptr, so both lists must end with one.
    const gchar* plain[] = {"actions", "body", "icon-static", "persistence", nullptr};
    const gchar* marked_up[] = {"actions", "body", "body-markup", "icon-static", "persistence", nullptr};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(^as)", body_markup ? marked_up : plain));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    record("{\"method\":\"GetServerInformation\"}");
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "test-notifications", "Lumenbox tests", "1", "1.2"));
  } else if (std::strcmp(method, "Notify") == 0) {
    guint32 replaces = 0;
    g_variant_get_child(parameters, 1, "u", &replaces);
    // A replacement keeps its id: a first Notify gets 1, one replacing 1 gets 1 again, and the
    // next new one gets 2. The id to be replaced is taken as given, without checking that it was
    // ever handed out.
    const guint32 id = replaces != 0 ? replaces : ++last_id;
    // Recorded before the reply, so a client whose Notify has returned can count on the line being
    // in the log.
    record(notify_line(parameters, id));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (std::strcmp(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    record("{\"method\":\"CloseNotification\",\"id\":" + std::to_string(id) + "}");
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The signal is sent for whatever id was named, since the server keeps no list of open
    // notifications.
    emit(bus, "NotificationClosed", g_variant_new("(uu)", id, reason_closed_by_call));
  } else if (std::strcmp(method, "InvokeAction") == 0) {
    // The Control methods write no log line, so the log shows only what the program under test
    // asked for.
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    // As a daemon does when the user clicks an action: the action, then the close.
    emit(bus, "ActionInvoked", g_variant_new("(us)", id, key));
    emit(bus, "NotificationClosed", g_variant_new("(uu)", id, reason_dismissed));
    // Answering after the signals means that, when the test's call returns, they have been sent
    // ahead of the reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "Dismiss") == 0) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    emit(bus, "NotificationClosed", g_variant_new("(uu)", id, reason_dismissed));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no %s", method);
  }
}

// Only method calls are handled; the interfaces declare no properties, so the getter and setter
// stay null.
const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};

void export_all(GDBusConnection* bus, const char* xml, const char* object_path) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  // The list ends with a null pointer. Every interface in the XML is registered on the same path,
  // which is how Control comes to share the notification object.
  for (GDBusInterfaceInfo** info = node->interfaces; *info; ++info)
    g_dbus_connection_register_object(bus, object_path, *info, &vtable, nullptr, nullptr, nullptr);
  // Registration holds its own reference to each interface description, so the parsed node can be
  // released here.
  g_dbus_node_info_unref(node);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  // Runs once per acquired name, and only the last one reports. The flush matters because standard
  // output to a pipe is buffered, and a waiting test would not see the line.
  if (--names_wanted == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
}

// Also called when a name cannot be had in the first place, so the process ends with status 1
// instead of leaving a test waiting for "ready".
void on_name_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "notification_server: could not own %s\n", name);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  bool file_manager = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--file-manager") == 0) file_manager = true;
    if (std::strcmp(argv[i], "--body-markup") == 0) body_markup = true;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "notification_server: %s\n", error->message);
    return 1;
  }
  // Exported before the name is requested, so a client that sees the name appear finds the object
  // already there.
  export_all(bus, introspection, path);
  if (file_manager) {
    // Counted before the main loop delivers either callback; otherwise the first name alone would
    // print "ready".
    ++names_wanted;
    export_all(bus, file_manager_introspection, "/org/freedesktop/FileManager1");
    // Without queueing, a name that another process holds is reported as lost at once rather than
    // waited for.
    g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                 on_name_acquired, on_name_lost, nullptr, nullptr);
  }
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                               on_name_acquired, on_name_lost, nullptr, nullptr);
  // The name callbacks are delivered from this loop, so nothing is acquired or reported before it
  // runs. Nothing quits it: the server runs until it is killed, loses a name or loses the bus.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
