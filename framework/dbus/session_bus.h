#pragma once
// The framework's own road to the session bus: a thread with a GLib loop of
// its own, so no bus call waits on the main thread and none needs the
// runtime's loop (the test runtime has none). Private to framework/dbus/.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/app.h"

namespace fw::dbus {

class SessionBus {
 public:
  // The connection, or null with the reason it could not be had.
  using Task = std::function<void(GDBusConnection* bus, const std::string& error)>;

  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Runs `task` on the bus thread; replies to calls it starts and signals it
  // subscribes to arrive there too. Thread-safe.
  void run(Task task);

 private:
  struct Loop;
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

// The application's bus thread, started on first use.
std::shared_ptr<SessionBus> session_bus(const AppHandle& app);

}  // namespace fw::dbus
