#pragma once
// The notification service: desktop notifications through the session's
// notification server (org.freedesktop.Notifications), with actions the user
// can pick. Implemented in framework/dbus/.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace fw {

struct NotificationAction {
  std::string id;     // what on_action receives
  std::string label;  // what the user reads
};

struct Notification {
  std::string title;
  std::string body;
  std::vector<NotificationAction> actions;
  // Runs on the main thread with the id of the action the user picked.
  std::function<void(const std::string& action_id)> on_action;
};

// A notification that follows a running job.
struct NotificationUpdate {
  // The shown notification this one replaces in place (the id a reply
  // gave); 0 shows a new one.
  std::uint32_t replaces_id = 0;
  // How far the job has come, 0..100, for servers that draw a bar (the "value" hint).
  std::optional<int> progress_percent;
};

// The server's id of a shown notification, to replace it later.
using NotificationReply = std::function<void(Result<std::uint32_t> id)>;

// Registers the service; notifications carry the application's name
// (its product name) and its window icon.
Plugin notification_plugin();

// Shows the notification without waiting for the server; the outcome reaches
// `done`, when given, on the main thread. Any thread. Fails without the
// service, without a session bus, or when the server refuses it.
void show_notification(const AppHandle& app, Notification notification, StatusReply done = {});
// The same, in place of an earlier one when `update` says so; `shown` gets
// the shown notification's id.
void show_notification(const AppHandle& app, Notification notification, NotificationUpdate update,
                       NotificationReply shown);

}  // namespace fw
