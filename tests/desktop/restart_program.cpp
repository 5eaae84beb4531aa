// Stands in for the program in the restart test, on the GTK runtime. The first
// start restarts itself once its loop runs; the second notes whether it is the
// first instance and owns the identifier on the session bus, then exits. Each
// start appends a line to the report file given as its argument. With
// "--fail" after it, the restart is to a program that is not there: the
// process notes whether it owns the identifier after that, then exits.
#include <gio/gio.h>

#include <fstream>
#include <iterator>
#include <string>

#include "framework/app.h"
#include "framework/gtk/gtk_runtime.h"

namespace {

constexpr const char* identifier = "com.lumenbox.test.restart";

bool owns_identifier() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", identifier), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  bool owns = false;
  if (reply != nullptr) {
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    owns = g_strcmp0(owner, g_dbus_connection_get_unique_name(bus)) == 0;
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owns;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string report = argv[1];
  std::ifstream earlier(report);
  const bool restarted = std::istreambuf_iterator<char>(earlier) != std::istreambuf_iterator<char>();

  fw::AppContext context;
  context.product_name = "Restart check";
  context.identifier = identifier;
  context.package.name = "restart-program";
  fw::Builder builder;
  const bool fail = argc > 2 && std::string(argv[2]) == "--fail";
  builder.setup([&](fw::AppHandle& app) {
    if (fail) {
      return app.post([app, report] {
        app.restart("/nonexistent/restart-program");
        std::ofstream(report, std::ios::app)
            << "restart failed, " << (owns_identifier() ? "owns the name" : "without the name") << "\n";
        app.exit(0);
      });
    }
    if (!restarted) {
      std::ofstream(report, std::ios::app) << "first\n";
      return app.post([app] { app.restart(); });
    }
    std::ofstream(report, std::ios::app)
        << "first instance, " << (owns_identifier() ? "owns the name" : "without the name") << "\n";
    app.exit(0);
    return fw::Status{};
  });
  auto application =
      builder.build(std::move(context), fw::gtk::new_runtime(), {argv + 1, argv + argc});
  if (!application) return 3;
  fw::end_process(application.value().run({}));
}
