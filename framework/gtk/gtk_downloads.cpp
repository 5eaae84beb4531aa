// Downloads the page starts: where they go, how far they have come, and how
// they end.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <set>

#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {

namespace {

// How often a running download reports its bytes: often enough for a moving
// bar, rarely enough to cost nothing. Polled, so the cost does not grow with
// the rate the bytes come in at.
constexpr guint progress_interval_ms = 250;

// The engine writes a download into this file beside its destination and
// renames it at the end.
constexpr const char* partial_suffix = ".wkdownload";

// Which file a path names, to know later whether it is still the same one.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct DownloadTrack;

// The downloads still running, for ending them with their window or with
// the program. Main thread only.
std::set<DownloadTrack*>& running_downloads() {
  static auto* running = new std::set<DownloadTrack*>;  // never destroyed: the process may end at any time
  return *running;
}

struct DownloadTrack {
  std::shared_ptr<SinkLink> link;
  WebKitWebContext* context = nullptr;  // compared, never used
  WebKitDownload* download = nullptr;  // the object that owns this track
  std::uint64_t id = 0;
  bool decided = false;  // the handler allowed or refused it
  bool failed = false;
  bool cancelled = false;
  bool reported = false;
  std::string error;
  std::filesystem::path destination;
  // The empty file the handler created for this download, as it was then.
  std::optional<FileIdentity> reserved;
  // The engine's partial file, once seen: removed after a failure only while
  // it is still that file.
  std::optional<FileIdentity> partial;
  guint progress_timer = 0;
  std::optional<std::uint64_t> reported_bytes;
  // What the cancel closures hold: null once the download has ended.
  std::shared_ptr<DownloadTrack*> self = std::make_shared<DownloadTrack*>(this);

  ~DownloadTrack() {
    *self = nullptr;
    if (progress_timer) g_source_remove(progress_timer);
    running_downloads().erase(this);
  }
};

std::uint64_t next_download_id() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

std::optional<FileIdentity> regular_file_at(const std::filesystem::path& path, bool only_empty) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (only_empty && info.st_size != 0)) {
    return std::nullopt;
  }
  return FileIdentity{info.st_dev, info.st_ino};
}

// The path's own entry (a link is not followed), if it is an empty regular file.
std::optional<FileIdentity> empty_file_at(const std::filesystem::path& path) {
  return regular_file_at(path, true);
}

bool exists_at(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::filesystem::path partial_path(const DownloadTrack& track) {
  std::filesystem::path path = track.destination;
  path += partial_suffix;
  return path;
}

// Removes the reserved file of a download that wrote nothing, but only while
// it is still the empty file handed over: never anything the user put there.
void release_reservation(DownloadTrack& track) {
  if (!track.reserved) return;
  const std::optional<FileIdentity> now = empty_file_at(track.destination);
  if (now && *now == *track.reserved) ::unlink(track.destination.c_str());
  track.reserved.reset();
}

// Removes what an unfinished download wrote: the engine's partial file,
// while it is the one seen during the download, and the reserved name.
void remove_unfinished_files(DownloadTrack& track) {
  if (!track.destination.empty()) {
    const auto partial = partial_path(track);
    const auto seen_now = regular_file_at(partial, false);
    if (seen_now && track.partial && *seen_now == *track.partial) ::unlink(partial.c_str());
  }
  track.partial.reset();
  release_reservation(track);
}

void stop_progress(DownloadTrack& track) {
  if (track.progress_timer) g_source_remove(track.progress_timer);
  track.progress_timer = 0;
  running_downloads().erase(&track);
}

void report_finished(DownloadTrack& track, WebKitDownload* download, bool success);

std::filesystem::path default_download_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::string download_url(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Only the last path segment of a name the server suggests.
std::string safe_file_name(const char* suggested) {
  std::string name;
  if (suggested) name = GCharPtr(g_path_get_basename(suggested)).get();
  if (name.empty() || name == "." || name == ".." || name == "/") name = "download";
  return name;
}

void cancel(DownloadTrack& track) {
  if (track.reported || track.cancelled) return;
  track.cancelled = true;
  webkit_download_cancel(track.download);
}

std::function<void()> cancel_closure(const DownloadTrack& track) {
  return [self = track.self] {
    if (*self) cancel(**self);
  };
}

// The bytes so far and, when the server sent a length, the whole size.
void fill_sizes(DownloadEvent& event, WebKitDownload* download) {
  event.received_bytes = webkit_download_get_received_data_length(download);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
  if (length > 0) event.total_bytes = length;
}

gboolean on_progress_tick(gpointer data) {
  auto& track = *static_cast<DownloadTrack*>(data);
  if (!track.partial && !track.destination.empty()) track.partial = regular_file_at(partial_path(track), false);
  WindowSink* sink = track.link->sink;
  if (!sink || track.reported) return G_SOURCE_CONTINUE;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::progress;
  event.id = track.id;
  fill_sizes(event, track.download);
  if (track.reported_bytes == event.received_bytes) return G_SOURCE_CONTINUE;
  track.reported_bytes = event.received_bytes;
  event.url = download_url(track.download);
  event.destination = track.destination;
  event.cancel = cancel_closure(track);
  sink->download(event);
  return G_SOURCE_CONTINUE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  WindowSink* sink = track->link->sink;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::requested;
  event.id = track->id;
  event.url = download_url(download);
  event.destination = default_download_folder() / safe_file_name(suggested);
  event.cancel = cancel_closure(*track);
  const bool allowed = sink && sink->download(event) && !event.destination.empty();
  track->destination = event.destination;
  if (event.destination_reserved) track->reserved = empty_file_at(event.destination);
  // The engine fails a download whose target exists and then deletes that
  // file, so an existing file other than our own reservation is never handed
  // to it: the download fails here, before the engine touches anything.
  if (!allowed || (!track->reserved && exists_at(event.destination))) {
    release_reservation(*track);
    track->decided = true;
    track->failed = true;
    webkit_download_cancel(download);
    report_finished(*track, download, false);
    return TRUE;
  }
  track->decided = true;
  // Writing over the empty file reserved for this download replaces nothing.
  webkit_download_set_allow_overwrite(download, track->reserved ? TRUE : FALSE);
  webkit_download_set_destination(download, event.destination.c_str());
  if (!track->reported && !track->progress_timer) {
    track->progress_timer = g_timeout_add(progress_interval_ms, on_progress_tick, track);
    running_downloads().insert(track);
  }
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  track->failed = true;
  if (error && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    track->error = error->message ? error->message : "";
}

// Reports each allowed or refused download once; a failure names the file it
// was meant for, when there was one.
void report_finished(DownloadTrack& track, WebKitDownload* download, bool success) {
  stop_progress(track);
  if (!track.decided || track.reported) return;
  track.reported = true;
  *track.self = nullptr;
  if (!success) remove_unfinished_files(track);
  WindowSink* sink = track.link->sink;
  if (!sink) return;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::finished;
  event.id = track.id;
  event.url = download_url(download);
  event.destination = track.destination;
  event.success = success;
  event.cancelled = !success && track.cancelled;
  if (!success && !event.cancelled) event.error = track.error;
  fill_sizes(event, download);
  const char* written = success ? webkit_download_get_destination(download) : nullptr;
  if (written) {
    event.path = std::filesystem::path(written);
  } else if (!track.destination.empty()) {
    event.path = track.destination;
  }
  sink->download(event);
}

// Comes after "failed" too.
void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  report_finished(*track, download, !track->failed);
}

void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer data) {
  auto* window = static_cast<GtkNativeWindow*>(data);
  auto* track = new DownloadTrack;
  track->link = window->link();
  track->context = context;
  track->download = download;
  track->id = next_download_id();
  g_object_set_data_full(G_OBJECT(download), "fw-download-track", track,
                         [](gpointer p) { delete static_cast<DownloadTrack*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), track);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), track);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), track);
}

}  // namespace

void connect_downloads(GtkNativeWindow& window, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &window);
}

void end_downloads(WebKitWebContext* context) {
  const std::set<DownloadTrack*> running = running_downloads();
  for (DownloadTrack* track : running) {
    if (context && track->context != context) continue;
    // Nobody is told: the window, and with it the handler, is going away.
    track->reported = true;
    *track->self = nullptr;
    stop_progress(*track);
    track->cancelled = true;
    webkit_download_cancel(track->download);
    // The engine may not get to its own clean-up before the program ends.
    if (!track->partial) track->partial = regular_file_at(partial_path(*track), false);
    remove_unfinished_files(*track);
  }
}

}  // namespace fw::gtk
