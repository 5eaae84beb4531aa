// Loads of the page that fail, and the engine's helper processes that end:
// told to the sink, which may draw a page of its own instead of the
// engine's error page.
//
// The engine restarts its network process by itself and says nothing; the
// process is found among our descendants and watched through a pidfd, so its
// end is known at once (the sign-in cookies it held in memory are gone).
#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {

namespace {

// The name the kernel keeps for the engine's network process (15 characters).
constexpr std::string_view network_process_comm = "WebKitNetworkPr";

std::optional<LoadFailure::Kind> failure_kind(const GError* error) {
  if (error == nullptr) return LoadFailure::Kind::other;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailure::Kind::name_not_resolved;
  // A connection reset in the middle of the handshake is a TLS error too,
  // but says nothing about the certificate.
  if (error->domain == G_TLS_ERROR)
    return error->code == G_TLS_ERROR_BAD_CERTIFICATE ? LoadFailure::Kind::untrusted
                                                      : LoadFailure::Kind::unreachable;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return std::nullopt;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_NOT_CONNECTED:
        return LoadFailure::Kind::unreachable;
      default:
        return LoadFailure::Kind::other;
    }
  }
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    if (error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return std::nullopt;
    if (error->code == WEBKIT_NETWORK_ERROR_TRANSPORT) return LoadFailure::Kind::unreachable;
    return LoadFailure::Kind::other;
  }
  // Policy outcomes (a download, a stopped load) are no failure of the
  // network; the engine's own handling stays.
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR)
    return std::nullopt;
  return LoadFailure::Kind::other;
}

bool tell(GtkNativeWindow& window, LoadFailure failure) {
  WindowSink* sink = window.sink();
  return sink != nullptr && sink->load_failed(failure);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                        gpointer data) {
  auto kind = failure_kind(error);
  if (!kind) return FALSE;
  LoadFailure failure;
  failure.kind = *kind;
  failure.url = uri ? uri : "";
  if (error) {
    failure.detail = error->message ? error->message : "";
    failure.detail += " (" + std::string(g_quark_to_string(error->domain)) + " " +
                      std::to_string(error->code) + ")";
  }
  return tell(*static_cast<GtkNativeWindow*>(data), std::move(failure)) ? TRUE : FALSE;
}

// Handled here, the engine never offers to go on past a bad certificate.
gboolean on_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                       gpointer data) {
  LoadFailure failure;
  failure.kind = LoadFailure::Kind::untrusted;
  failure.url = uri ? uri : "";
  failure.detail = "TLS certificate flags " + std::to_string(static_cast<unsigned>(flags));
  return tell(*static_cast<GtkNativeWindow*>(data), std::move(failure)) ? TRUE : FALSE;
}

// A 5xx answer to the page itself: the sink may take it as a failure before
// anything of it is drawn.
gboolean on_response(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
  if (status < 500 || status > 599) return FALSE;
  LoadFailure failure;
  failure.kind = LoadFailure::Kind::server_error;
  failure.http_status = static_cast<int>(status);
  const char* uri = webkit_uri_response_get_uri(response);
  failure.url = uri ? uri : "";
  failure.detail = "HTTP " + std::to_string(status);
  if (!tell(*static_cast<GtkNativeWindow*>(data), std::move(failure))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  EngineProcessEnd end;
  end.process = EngineProcessEnd::Process::web;
  end.reason = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                   ? EngineProcessEnd::Reason::memory_limit
                   : EngineProcessEnd::Reason::crashed;
  auto* window = static_cast<GtkNativeWindow*>(data);
  if (WindowSink* sink = window->sink()) sink->engine_process_ended(end);
}

// ---- the network process ----

struct ProcessStat {
  std::string comm;
  pid_t parent = 0;
};

std::optional<ProcessStat> read_stat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat stat;
  stat.comm = line.substr(open + 1, close - open - 1);
  char state = 0;
  int parent = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
  stat.parent = parent;
  return stat;
}

// A descendant of ours within a few generations (a sandbox may sit between).
bool descends_from_us(pid_t pid) {
  const pid_t us = getpid();
  for (int depth = 0; depth < 6 && pid > 1; ++depth) {
    auto stat = read_stat(pid);
    if (!stat) return false;
    if (stat->parent == us) return true;
    pid = stat->parent;
  }
  return false;
}

std::optional<pid_t> find_network_process() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    auto stat = read_stat(pid);
    if (!stat || stat->comm != network_process_comm) continue;
    if (descends_from_us(pid)) return pid;
  }
  return std::nullopt;
}

struct NetworkProcessWatch {
  std::shared_ptr<SinkLink> link;
  pid_t pid = 0;
  int fd = -1;
  guint source = 0;

  ~NetworkProcessWatch() {
    if (source) g_source_remove(source);
    if (fd >= 0) close(fd);
  }
};

gboolean on_network_process_gone(gint fd, GIOCondition, gpointer data) {
  auto* watch = static_cast<NetworkProcessWatch*>(data);
  close(fd);
  watch->fd = -1;
  watch->source = 0;
  watch->pid = 0;
  EngineProcessEnd end;
  end.process = EngineProcessEnd::Process::network;
  if (WindowSink* sink = watch->link->sink) sink->engine_process_ended(end);
  return G_SOURCE_REMOVE;
}

// Starts watching the network process when one runs and none is watched yet.
void watch_network_process(NetworkProcessWatch& watch) {
  if (watch.source != 0) return;
  auto pid = find_network_process();
  if (!pid) return;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, *pid, 0));
  if (fd < 0) return;
  watch.pid = *pid;
  watch.fd = fd;
  watch.source = g_unix_fd_add(fd, G_IO_IN, on_network_process_gone, &watch);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The network process runs by the time a load has committed.
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
    watch_network_process(*static_cast<NetworkProcessWatch*>(data));
}

}  // namespace

void connect_load_faults(GtkNativeWindow& window) {
  WebKitWebView* view = window.view();
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), &window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_response), &window);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);

  auto* watch = new NetworkProcessWatch;
  watch->link = window.link();
  g_object_set_data_full(G_OBJECT(view), "fw-network-process-watch", watch,
                         [](gpointer p) { delete static_cast<NetworkProcessWatch*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
}

}  // namespace fw::gtk
