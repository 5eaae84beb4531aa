/*
 * Controls a running keyring daemon from the tests in two ways. Locking and unlocking go over the
 * session bus: connect, ask which collection is the default one, then send the request for it.
 * Pausing and resuming bypass the bus and signal the process whose id is in LUMENBOX_KEYRING_PID.
 * Errors travel in a string that stays empty while each step succeeds.
 */
#include "keyring_control.h"

#include <gio/gio.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace session_test {
namespace {

constexpr const char* service = "org.freedesktop.secrets";
constexpr const char* service_path = "/org/freedesktop/secrets";

// One call on the session bus; the reply, or nothing with `error` set.
GVariant* call(GDBusConnection* bus, const char* interface, const char* method, GVariant* args,
               const char* reply_type, std::string& error) {
  // A floating args is consumed by the call, so callers do not free it. A reply belongs to the
  // caller, who must unref it. No answer within 10 s, or a reply of another type than reply_type,
  // counts as a failure.
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service, service_path, interface, method, args,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                10000, nullptr, &failure);
  if (!reply) {
    error = std::string(method) + ": " + failure->message;
    g_error_free(failure);
  }
  return reply;
}

std::string default_collection(GDBusConnection* bus, std::string& error) {
  GVariant* reply = call(bus, "org.freedesktop.Secret.Service", "ReadAlias",
                         g_variant_new("(s)", "default"), "(o)", error);
  if (!reply) return {};
  const gchar* path = nullptr;
  // The & makes path point into the reply, so it is copied before the reply is released.
  g_variant_get(reply, "(&o)", &path);
  std::string collection = path;
  g_variant_unref(reply);
  return collection;
}

// The connection is shared within the process; the caller owns one reference and gives it back
// with g_object_unref.
GDBusConnection* session_bus(std::string& error) {
  GError* failure = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (!bus) {
    error = failure->message;
    g_error_free(failure);
  }
  return bus;
}

// Without the variable no signal is sent and nothing is reported.
void signal_keyring(int signal) {
  const char* pid = std::getenv("LUMENBOX_KEYRING_PID");
  if (pid) ::kill(static_cast<pid_t>(std::atoi(pid)), signal);
}

}  // namespace

std::string lock_keyring() {
  std::string error;
  GDBusConnection* bus = session_bus(error);
  if (!bus) return error;
  std::string collection = default_collection(bus, error);
  if (!collection.empty()) {
    // The ^ao format reads a C array of paths up to the null pointer at its end.
    const gchar* paths[] = {collection.c_str(), nullptr};
    if (GVariant* reply = call(bus, "org.freedesktop.Secret.Service", "Lock",
                               g_variant_new("(^ao)", paths), "(aoo)", error))
      g_variant_unref(reply);
  }
  g_object_unref(bus);
  return error;
}

std::string unlock_keyring() {
  std::string error;
  const char* password = std::getenv("LUMENBOX_KEYRING_PASSWORD");
  if (!password) return "no LUMENBOX_KEYRING_PASSWORD";
  GDBusConnection* bus = session_bus(error);
  if (!bus) return error;
  std::string collection = default_collection(bus, error);
  // A plain session: the password travels to the daemon on this private bus.
  GVariant* opened = collection.empty() ? nullptr
                                        : call(bus, "org.freedesktop.Secret.Service", "OpenSession",
                                               g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                               "(vo)", error);
  if (opened) {
    // output is a reference of its own and needs its own unref, while session only points into
    // opened, which therefore has to outlive its use.
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    // A secret in the layout of the Secret Service: session, parameters, value, content type. A
    // plain session has no encryption parameters, so that array is empty. The password goes in
    // without its terminating zero.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1),
        "text/plain");
    // An interface of gnome-keyring itself and not of the common Secret Service, used because it
    // takes the password directly and shows no prompt.
    if (GVariant* reply = call(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                               "UnlockWithMasterPassword",
                               g_variant_new("(o@(oayays))", collection.c_str(), secret), "()", error))
      g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(opened);
  }
  g_object_unref(bus);
  return error;
}

// A stopped process cannot catch or ignore SIGSTOP; it keeps its bus name but answers nothing
// until SIGCONT.
void pause_keyring() { signal_keyring(SIGSTOP); }
void resume_keyring() { signal_keyring(SIGCONT); }

}  // namespace session_test
