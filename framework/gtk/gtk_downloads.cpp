// Downloads the page starts: where they go, and how they end.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {

namespace {

// Which file a path names, to know later whether it is still the same one.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

struct DownloadTrack {
  std::shared_ptr<SinkLink> link;
  bool decided = false;  // the handler allowed or refused it
  bool failed = false;
  bool reported = false;
  std::filesystem::path destination;
  // The empty file the handler created for this download, as it was then.
  std::optional<FileIdentity> reserved;
};

// The path's own entry (a link is not followed), if it is an empty regular file.
std::optional<FileIdentity> empty_file_at(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) {
    return std::nullopt;
  }
  return FileIdentity{info.st_dev, info.st_ino};
}

bool exists_at(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Removes the reserved file of a download that wrote nothing, but only while
// it is still the empty file handed over: never anything the user put there.
void release_reservation(DownloadTrack& track) {
  if (!track.reserved) return;
  const std::optional<FileIdentity> now = empty_file_at(track.destination);
  if (now && now->device == track.reserved->device && now->inode == track.reserved->inode) {
    ::unlink(track.destination.c_str());
  }
  track.reserved.reset();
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

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  WindowSink* sink = track->link->sink;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::requested;
  event.url = download_url(download);
  event.destination = default_download_folder() / safe_file_name(suggested);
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
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadTrack*>(data)->failed = true;
}

// Reports each allowed or refused download once; a failure names the file it
// was meant for, when there was one.
void report_finished(DownloadTrack& track, WebKitDownload* download, bool success) {
  if (!track.decided || track.reported) return;
  track.reported = true;
  if (!success) release_reservation(track);
  WindowSink* sink = track.link->sink;
  if (!sink) return;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::finished;
  event.url = download_url(download);
  event.destination = track.destination;
  event.success = success;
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

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* window = static_cast<GtkNativeWindow*>(data);
  auto* track = new DownloadTrack;
  track->link = window->link();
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

}  // namespace fw::gtk
