// Desktop notifications over the freedesktop notification protocol.
#include <algorithm>
#include <map>
#include <mutex>

#include "framework/dbus/session_bus.h"
#include "framework/gtk/glib_ptr.h"
#include "framework/notification.h"

namespace fw {

namespace {

using gtk::GCharPtr;
using gtk::GErrorOut;
using gtk::VariantIterPtr;
using gtk::VariantPtr;

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";

using ActionHandler = std::function<void(const std::string&)>;

// The actions of the notifications still shown, by notification id.
struct ActionTable {
  std::mutex lock;
  std::map<guint32, ActionHandler> handlers;
};

// The registered service: who the notifications come from.
struct NotificationService {
  // The text sent as the sender's name, while icon_name below serves both as the icon argument and
  // as the desktop-entry hint.
  std::string app_name;
  std::string icon_name;
  Icon icon;
  std::shared_ptr<dbus::SessionBus> bus;
  std::shared_ptr<ActionTable> actions = std::make_shared<ActionTable>();
  GDBusConnection* subscribed = nullptr;  // bus thread only; compared, never used
  // Whether the server of this connection reads markup in the body; bus thread only.
  GDBusConnection* asked_capabilities = nullptr;  // compared, never used
  bool body_markup = false;
};

// Packs the pixels as width, height, bytes per row, alpha flag, bits per sample, channels and
// data. A 16 by 16 icon has rows of 64 bytes and 1024 bytes in all. The result is floating, and
// the builder it is added to takes it over.
GVariant* image_data(const Icon& icon) {
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.rgba.data(),
                                               icon.rgba.size(), sizeof(std::uint8_t));
  return g_variant_new("(iiibii@ay)", icon.width, icon.height, icon.width * 4, TRUE, 8, 4, pixels);
}

// Guards image_data, whose header must agree with the buffer: 32 by 32 needs exactly 4096 bytes.
// The signs are checked before the cast, since a negative width would turn into a huge size, and
// the cast comes first in the product so that it is not computed in int.
bool icon_usable(const Icon& icon) {
  return icon.width > 0 && icon.height > 0 &&
         icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4;
}

// On the bus thread, once per connection. A server without an answer is
// taken to read markup: escaped text is then at worst shown escaped.
bool server_reads_body_markup(NotificationService& service, GDBusConnection* bus) {
  if (service.asked_capabilities == bus) return service.body_markup;
  // Noted before the call, with the fallback answer, so that a server which fails to reply is not
  // asked and waited for again on this connection.
  service.asked_capabilities = bus;
  service.body_markup = true;
  // This blocks the bus thread for up to 5000 ms, and other jobs queued there wait behind it; the
  // main thread does not.
  const VariantPtr reply(g_dbus_connection_call_sync(bus, server_name, server_path, server_interface,
                                                     "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (reply == nullptr) return service.body_markup;
  GVariantIter* listed = nullptr;
  g_variant_get(reply.get(), "(as)", &listed);
  const VariantIterPtr capabilities(listed);
  const gchar* capability = nullptr;
  bool markup = false;
  // "&s" lends a pointer into the reply, so nothing is freed here and the reply has to stay alive
  // through the loop.
  while (g_variant_iter_loop(capabilities.get(), "&s", &capability))
    if (g_strcmp0(capability, "body-markup") == 0) markup = true;
  service.body_markup = markup;
  return markup;
}

// The body is plain text: where the server reads markup, "<", "&" and the
// like in a file name must show as themselves.
std::string body_text(const std::string& body, bool reads_markup) {
  if (!reads_markup) return body;
  // With markup read, "a<b" goes out as "a&lt;b" and is shown as "a<b"; without it the same escape
  // would appear literally, hence the early return above.
  const GCharPtr escaped(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
  return escaped.get();
}

GVariant* notify_parameters(const NotificationService& service, const Notification& notification,
                            const NotificationUpdate& update, const std::string& body) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The protocol wants one flat list in which id and label alternate, so two actions make four
  // strings. The id is what ActionInvoked later brings back.
  for (const auto& action : notification.actions) {
    g_variant_builder_add(&actions, "s", action.id.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!service.icon_name.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(service.icon_name.c_str()));
  if (icon_usable(service.icon)) g_variant_builder_add(&hints, "{sv}", "image-data", image_data(service.icon));
  // The value hint is sent only when a percentage was given; one outside the range is pulled in,
  // so 130 goes out as 100.
  if (update.progress_percent)
    g_variant_builder_add(&hints, "{sv}", "value",
                          g_variant_new_int32(std::clamp(*update.progress_percent, 0, 100)));
  // An update in place must not sound or pop up again on every step.
  if (update.replaces_id != 0)
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  // Passing the builders by address ends them and uses them up, so they need no clearing. The
  // final -1 leaves the time on screen to the server.
  return g_variant_new("(susssasa{sv}i)", service.app_name.c_str(), update.replaces_id,
                       service.icon_name.c_str(), notification.title.c_str(), body.c_str(), &actions, &hints,
                       -1);
}

// On the bus thread: the server's signals about the notifications it shows.
void on_server_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                      GVariant* parameters, gpointer data) {
  // The data is a heap-allocated shared pointer made in subscribe, so the table lives as long as
  // the subscription, even if the service is gone.
  auto& table = **static_cast<std::shared_ptr<ActionTable>*>(data);
  guint32 id = 0;
  // The type is checked before unpacking, because g_variant_get requires a format that matches the
  // value.
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    std::lock_guard guard(table.lock);
    auto found = table.handlers.find(id);
    // Called with the table locked. The handlers stored by show_notification only post to the main
    // thread, so the lock is not held while the program's own handler works; a handler that came
    // back into this table here would deadlock.
    if (found != table.handlers.end()) found->second(action);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &id, nullptr);
    std::lock_guard guard(table.lock);
    // A closed notification can send no more actions, so its handler and whatever it captured are
    // let go. An id without a handler is simply not found.
    table.handlers.erase(id);
  }
}

// On the bus thread, once per connection; the subscription holds the table
// and ends with the connection.
void subscribe(NotificationService& service, GDBusConnection* bus) {
  // A new connection after a lost one has a different pointer and is subscribed anew; without this
  // test each notification would add another subscription and actions would be reported several
  // times.
  if (service.subscribed == bus) return;
  service.subscribed = bus;
  // The null signal name asks for all signals of the interface; on_server_signal sorts them by
  // name.
  g_dbus_connection_signal_subscribe(
      bus, server_name, server_interface, nullptr, server_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_server_signal, new std::shared_ptr<ActionTable>(service.actions),
      [](gpointer data) { delete static_cast<std::shared_ptr<ActionTable>*>(data); });
}

void reply_on_main_thread(const AppHandle& app, NotificationReply done, Result<std::uint32_t> outcome) {
  // An empty callback means the caller does not want the outcome.
  if (!done) return;
  (void)app.post([done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
}

// Travels from show_notification through the bus job to on_notify_reply. The action handler has to
// wait here because the id it is filed under is known only from the server's reply.
struct PendingNotify {
  AppHandle app;
  std::shared_ptr<ActionTable> actions;
  ActionHandler on_action;
  NotificationReply done;
};

void on_notify_reply(GObject* bus, GAsyncResult* result, gpointer data) {
  // Takes back the object released into the call, so it is freed on the error path as well.
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  GErrorOut error;
  const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  if (!reply) {
    reply_on_main_thread(pending->app, std::move(pending->done), fail("notify", error.message()));
    return;
  }
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  {
    // A replacement without actions leaves none of the old ones behind.
    std::lock_guard guard(pending->actions->lock);
    // Assignment also replaces the handler of an updated notification when the server keeps its
    // id.
    if (pending->on_action)
      pending->actions->handlers[id] = std::move(pending->on_action);
    else
      pending->actions->handlers.erase(id);
  }
  reply_on_main_thread(pending->app, std::move(pending->done), id);
}

}  // namespace

Plugin notification_plugin() {
  Plugin plugin;
  plugin.name = "notification";
  // The service is handed to the application's state, where show_notification looks it up by type;
  // without this setup each notification is answered with an error.
  plugin.setup = [](AppHandle& app) -> Status {
    auto service = std::make_shared<NotificationService>();
    service->app_name = app.context().product_name;
    service->icon_name = app.context().identifier;
    service->icon = app.context().default_window_icon;
    service->bus = dbus::session_bus(app);
    app.manage(std::move(service));
    return {};
  };
  return plugin;
}

void show_notification(const AppHandle& app, Notification notification, StatusReply done) {
  NotificationReply shown;
  // An empty callback stays empty, so that the check in reply_on_main_thread still sees it;
  // wrapping it regardless would end in a call to an empty function.
  if (done)
    shown = [done = std::move(done)](Result<std::uint32_t> id) {
      if (id) {
        done({});
      } else {
        done(std::move(id).take_error());
      }
    };
  show_notification(app, std::move(notification), {}, std::move(shown));
}

void show_notification(const AppHandle& app, Notification notification, NotificationUpdate update,
                       NotificationReply done) {
  auto service = app.state<NotificationService>();
  if (!service) {
    reply_on_main_thread(app, std::move(done), fail("notify", "the notification service is not registered"));
    return;
  }
  // An action picked later runs on the main thread, with the handler it came with.
  ActionHandler on_action;
  // A handler without any action to pick could never run, so none is stored for it.
  if (notification.on_action && !notification.actions.empty()) {
    on_action = [app, handler = std::move(notification.on_action)](const std::string& action) {
      (void)app.post([handler, action] { handler(action); });
    };
  }
  // Shared because the job is a const lambda held in a copyable std::function: through the pointer
  // it can still move the contents out.
  auto pending = std::make_shared<PendingNotify>(
      PendingNotify{app, service->actions, std::move(on_action), std::move(done)});
  service->bus->run([service, pending, notification = std::move(notification), update](
                        GDBusConnection* bus, const std::string& error) {
    if (!bus) {
      reply_on_main_thread(pending->app, std::move(pending->done), fail("notify", error));
      return;
    }
    // Subscribing precedes Notify, so that no action or closing of the new notification goes
    // unheard.
    subscribe(*service, bus);
    const std::string body = body_text(notification.body, server_reads_body_markup(*service, bus));
    g_dbus_connection_call(bus, server_name, server_path, server_interface, "Notify",
                           notify_parameters(*service, notification, update, body), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_reply,
                           new PendingNotify(std::move(*pending)));
  });
}

}  // namespace fw
