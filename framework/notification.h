#pragma once
// The notification service: desktop notifications through the session's
// notification server (org.freedesktop.Notifications), with actions the user
// can pick. Implemented in framework/dbus/.
#include <functional>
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

// Registers the service; notifications carry the application's name
// (its product name) and its window icon.
Plugin notification_plugin();

// Shows the notification without waiting for the server; the outcome reaches
// `done`, when given, on the main thread. Any thread. Fails without the
// service, without a session bus, or when the server refuses it.
void show_notification(const AppHandle& app, Notification notification, StatusReply done = {});

}  // namespace fw
