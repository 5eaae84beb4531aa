/*
 * Runs the notification server as a child process, reads back what it logged, and plays the user
 * through its control interface. The log path ties these together: the constructor hands it to the
 * child as NOTIFY_LOG, and the same path is later given to calls(). invoke_action needs a running
 * server on the same session bus.
 */
#include "notification_server_process.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace test_notifications {

ServerProcess::ServerProcess(const std::filesystem::path& log, bool file_manager, bool body_markup) {
  std::vector<std::string> words{NOTIFICATION_SERVER_PATH};
  if (file_manager) words.emplace_back("--file-manager");
  if (body_markup) words.emplace_back("--body-markup");
  // These pointers lead into the strings of words, so words must not change from here until the
  // child is started.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  gchar** env = g_environ_setenv(g_get_environ(), "NOTIFY_LOG", log.c_str(), TRUE);
  gint out = -1;
  GError* error = nullptr;
  // The child is left for the destructor to reap; otherwise its waitpid would have no child to
  // wait for.
  const gboolean spawned = g_spawn_async_with_pipes(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD,
                                                    nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error);
  g_strfreev(env);
  if (!spawned) {
    ADD_FAILURE() << "cannot start the notification server: " << error->message;
    g_error_free(error);
    return;
  }
  // "ready" once it owns its names; the pipe ends if it fails.
  char line[16] = {};
  // Blocks until the server prints or its end of the pipe closes, which gives 0.
  const ssize_t got = read(out, line, sizeof line - 1);
  close(out);
  EXPECT_GT(got, 0) << "the notification server did not get ready";
}

ServerProcess::~ServerProcess() {
  // The pid is still 0 when the start failed, and kill with 0 would signal this whole process
  // group.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::vector<nlohmann::json> calls(const std::filesystem::path& log, const std::string& method) {
  std::vector<nlohmann::json> found;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that does not parse gives a value that is no object and is
    // skipped, so a half-written last line does no harm.
    auto call = nlohmann::json::parse(line, nullptr, false);
    if (call.is_object() && call.value("method", "") == method) found.push_back(call);
  }
  return found;
}

void invoke_action(std::uint32_t id, const char* key) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.lumenbox.test.Control",
      "InvokeAction", g_variant_new("(us)", id, key), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  g_object_unref(bus);
}

}  // namespace test_notifications
