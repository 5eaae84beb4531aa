// Downloads the page starts: where they go, and how they end.
#include <filesystem>

#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {

namespace {

struct DownloadTrack {
  std::shared_ptr<SinkLink> link;
  bool allowed = false;
  bool failed = false;
  bool reported = false;
  std::filesystem::path destination;
};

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
  if (!sink || !sink->download(event) || event.destination.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  track->allowed = true;
  track->destination = event.destination;
  webkit_download_set_allow_overwrite(download, FALSE);  // an existing file is never replaced
  webkit_download_set_destination(download, event.destination.c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadTrack*>(data)->failed = true;
}

// Comes after "failed" too, so it reports each allowed download once.
void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  if (!track->allowed || track->reported) return;
  track->reported = true;
  WindowSink* sink = track->link->sink;
  if (!sink) return;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::finished;
  event.url = download_url(download);
  event.destination = track->destination;
  event.success = !track->failed;
  if (event.success) {
    const char* written = webkit_download_get_destination(download);
    event.path = written ? std::filesystem::path(written) : track->destination;
  }
  sink->download(event);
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
