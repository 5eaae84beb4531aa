/*
 * Turns download events into desktop notifications and one dock bar. The app's DownloadNotices
 * holds an entry per event id, shared by the event handlers and the callbacks. A progress event
 * refreshes its entry and passes through send, which keeps one request per download under way;
 * on_shown stores the id that comes back and sends whatever waited meanwhile. An outcome takes the
 * same path, and its entry is erased once the last request is answered. Events with id 0 have no
 * entry: their progress is dropped and their outcome is shown directly.
 */
#include "webhost/download_notices.h"

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "framework/file_manager.h"
#include "framework/i18n.h"
#include "framework/launcher_entry.h"
#include "framework/notification.h"
#include "webhost/download_progress.h"

namespace webhost {

namespace {

// The dock's bar moves only by at least this much, so many downloads
// together do not flood the bus.
constexpr double dock_step = 0.005;

// Outlives the download itself: on_shown needs the entry to learn whether an outcome still waits
// to be sent.
struct RunningDownload {
  DownloadProgress progress;
  TransferRate rate;
  std::function<void()> cancel;
  std::uint32_t notification_id = 0;  // the server's, once it answered
  // One Notify at a time, so each update knows the id to replace; the
  // newest update waits here for the one on its way.
  bool notify_in_flight = false;
  // A single slot: if updates 2, 3 and 4 come while 1 is unanswered, 4 overwrites the others and
  // is sent next.
  std::optional<std::pair<fw::Notification, fw::NotificationUpdate>> waiting;
  bool ended = false;
};

// Main thread only.
struct DownloadNotices {
  std::map<std::uint64_t, RunningDownload> downloads;
  std::optional<double> dock;  // what the dock shows now
};

fw::Notification notification_of(const DownloadNotification& texts) {
  fw::Notification notification;
  notification.title = texts.title;
  notification.body = texts.body;
  return notification;
}

// Speeds need only differences of time, and a steady clock keeps a change of the system time from
// distorting them.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void send(const fw::AppHandle& app, std::uint64_t id, fw::Notification notification,
          fw::NotificationUpdate update = {});

// Clears the in-flight mark on failure too, or later updates would wait forever. A failure also
// leaves an id from an earlier success in place.
void on_shown(const fw::AppHandle& app, std::uint64_t id, fw::Result<std::uint32_t> shown) {
  auto notices = app.state_or_make<DownloadNotices>();
  auto found = notices->downloads.find(id);
  if (found == notices->downloads.end()) return;
  RunningDownload& download = found->second;
  download.notify_in_flight = false;
  if (shown) download.notification_id = shown.value();  // a failure is dropped
  if (download.waiting) {
    auto [next, update] = std::move(*download.waiting);
    // Moving the content out leaves the optional engaged; without the reset the next answer would
    // send the emptied notification again.
    download.waiting.reset();
    send(app, id, std::move(next), update);
  } else if (download.ended) {
    notices->downloads.erase(found);
  }
}

void send(const fw::AppHandle& app, std::uint64_t id, fw::Notification notification,
          fw::NotificationUpdate update) {
  RunningDownload& download = app.state_or_make<DownloadNotices>()->downloads[id];
  if (download.notify_in_flight) {
    download.waiting.emplace(std::move(notification), update);
    return;
  }
  // Set here and not by the caller, because the id may have arrived while the update waited.
  update.replaces_id = download.notification_id;
  download.notify_in_flight = true;
  fw::show_notification(app, std::move(notification), update,
                        [app, id](fw::Result<std::uint32_t> shown) { on_shown(app, id, std::move(shown)); });
}

void update_dock(const fw::AppHandle& app, DownloadNotices& notices) {
  std::vector<DownloadProgress> running;
  for (const auto& [id, download] : notices.downloads)
    if (!download.ended) running.push_back(download.progress);
  const std::optional<double> share = combined_progress(running);
  const bool same = share.has_value() == notices.dock.has_value() &&
                    (!share || std::abs(*share - *notices.dock) < dock_step);
  if (same) return;
  notices.dock = share;
  fw::show_launcher_progress(app, share);
}

// A click can come after the download ended or its entry was erased, so the entry is looked up
// again by id.
void on_cancel_action(const fw::AppHandle& app, std::uint64_t id, const std::string& action) {
  if (action != cancel_download_action) return;
  auto notices = app.state_or_make<DownloadNotices>();
  auto found = notices->downloads.find(id);
  if (found != notices->downloads.end() && !found->second.ended && found->second.cancel) found->second.cancel();
}

fw::Notification outcome_notification(const fw::AppHandle& app, const std::string& title,
                                      const fw::DownloadEvent& event) {
  if (event.success) {
    const auto texts = download_notification(title, event.path, true);
    fw::Notification notification = notification_of(texts);
    // Without a path there is no file to show, so the action is left out. The handler keeps its
    // own copy of the path.
    if (event.path) {
      notification.actions.push_back({show_in_folder_action, _("Show in Folder")});
      notification.on_action = [app, file = *event.path](const std::string& action) {
        if (action == show_in_folder_action) fw::show_in_folder(app, file);
      };
    }
    return notification;
  }
  const auto texts = event.cancelled ? cancelled_notification(title, shown_download_name(event.path))
                                     : failed_notification(title, event.path, event.error);
  return notification_of(texts);
}

}  // namespace

void show_download_progress(const fw::AppHandle& app, const fw::DownloadEvent& event) {
  if (event.id == 0) return;
  auto notices = app.state_or_make<DownloadNotices>();
  RunningDownload& download = notices->downloads[event.id];
  // Late progress must not push the outcome out of the waiting slot.
  if (download.ended) return;
  download.cancel = event.cancel;
  download.progress.name = shown_download_name(event.destination);
  download.progress.received_bytes = event.received_bytes;
  download.progress.total_bytes = event.total_bytes;
  add_sample(download.rate, steady_seconds(), event.received_bytes);
  download.progress.bytes_per_second = download.rate.bytes_per_second;

  const auto texts = progress_notification(download.progress);
  fw::Notification notification = notification_of(texts);
  notification.actions.push_back({cancel_download_action, cancel_label()});
  notification.on_action = [app, id = event.id](const std::string& action) { on_cancel_action(app, id, action); };
  // The 0 only fills the field; send replaces it with the download's current notification id.
  send(app, event.id, std::move(notification), {0, progress_percent(download.progress)});
  update_dock(app, *notices);
}

void show_download_outcome(const fw::AppHandle& app, const std::string& title, const fw::DownloadEvent& event) {
  if (event.id == 0) {  // not one the framework follows: nothing to replace
    fw::show_notification(app, outcome_notification(app, title, event));  // a failure is dropped
    return;
  }
  auto notices = app.state_or_make<DownloadNotices>();
  RunningDownload& download = notices->downloads[event.id];
  // Must precede the calls below: update_dock leaves out ended downloads, and on_shown erases an
  // entry only once it has ended.
  download.ended = true;
  download.cancel = nullptr;
  send(app, event.id, outcome_notification(app, title, event));
  update_dock(app, *notices);
}

}  // namespace webhost
