#include "framework/dbus/session_bus.h"

#include <pthread.h>

#include <system_error>

#include "framework/gtk/glib_ptr.h"

namespace fw::dbus {

// Everything the thread touches; it outlives the SessionBus when the thread
// had to be left behind.
struct SessionBus::Loop {
  gtk::MainContextPtr context{g_main_context_new()};
  gtk::MainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
  gtk::GObjectPtr<GDBusConnection> bus;  // bus thread only
  bool running = false;

  ~Loop() {
    if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  }

  // On the bus thread: a connection of our own to the session bus, made on
  // first use and again after it was lost. Its own, so that what is
  // subscribed on it ends with it.
  GDBusConnection* connection(std::string& error) {
    if (bus && g_dbus_connection_is_closed(bus.get())) bus.reset();
    if (bus) return bus.get();
    gtk::GErrorOut failure;
    const gtk::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, failure.out()));
    if (address) {
      const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
      bus = gtk::adopt(g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, failure.out()));
    }
    if (!bus) error = "session bus: " + failure.message();
    return bus.get();
  }
};

namespace {

struct Job {
  std::shared_ptr<void> keep;  // the loop, alive while the job waits
  std::function<void()> run;
};

gboolean run_job(gpointer data) {
  static_cast<Job*>(data)->run();
  return G_SOURCE_REMOVE;
}

// Always queued to the loop: g_main_context_invoke would run the job on the
// calling thread while the loop has not yet taken its context.
void invoke(const std::shared_ptr<void>& keep, GMainContext* context, std::function<void()> run) {
  const gtk::SourcePtr source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_job, new Job{keep, std::move(run)},
                        [](gpointer data) { delete static_cast<Job*>(data); });
  g_source_attach(source.get(), context);
}

}  // namespace

SessionBus::SessionBus() : loop_(std::make_shared<Loop>()) {
  try {
    thread_ = std::thread([loop = loop_] {
      pthread_setname_np(pthread_self(), "session-bus");
      g_main_context_push_thread_default(loop->context.get());
      g_main_loop_run(loop->loop.get());
      g_main_context_pop_thread_default(loop->context.get());
    });
    loop_->running = true;
  } catch (const std::system_error&) {
    // Every task then learns that there is no bus.
  }
}

SessionBus::~SessionBus() {
  if (!loop_->running) return;
  invoke(loop_, loop_->context.get(), [loop = loop_.get()] { g_main_loop_quit(loop->loop.get()); });
  // The last handle may be let go by a task on the bus thread itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SessionBus::run(Task task) {
  if (!loop_->running) {
    task(nullptr, "session bus: no thread for the bus");
    return;
  }
  invoke(loop_, loop_->context.get(), [loop = loop_.get(), task = std::move(task)] {
    std::string error;
    GDBusConnection* bus = loop->connection(error);
    task(bus, error);
  });
}

std::shared_ptr<SessionBus> session_bus(const AppHandle& app) {
  return app.state_or_make<SessionBus>();
}

}  // namespace fw::dbus
