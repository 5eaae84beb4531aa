// Warming the connection to a server before the view navigates there: the
// name lookup through the engine, and a preconnect hint in the page shown
// meanwhile, on which the engine opens the connection (TLS included) so the
// navigation's first request goes out on it.
#include <optional>
#include <string>

#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {
namespace {

// Scheme, host and port, as the page may quote them; nothing for anything
// else (a host with characters a script string would have to escape).
std::optional<std::string> origin_of(GUri* uri, std::string& host) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* name = g_uri_get_host(uri);
  if (scheme == nullptr || name == nullptr || *name == '\0') return std::nullopt;
  host = name;
  for (char c : host) {
    if (!g_ascii_isalnum(c) && c != '.' && c != '-') return std::nullopt;
  }
  std::string origin = std::string(scheme) + "://" + host;
  if (const int port = g_uri_get_port(uri); port > 0) origin += ":" + std::to_string(port);
  return origin;
}

}  // namespace

Status GtkNativeWindow::warm_connection(const std::string& url) {
  if (waiting_for_engine()) return once_engine([this, url] { (void)warm_connection(url); });
  if (!view_) return fail("warm_connection", "the window is destroyed");
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return fail("warm_connection", "not a URL");
  std::string host;
  const auto origin = origin_of(uri, host);
  const bool web = origin && (origin->starts_with("https://") || origin->starts_with("http://"));
  g_uri_unref(uri);
  if (!web) return fail("warm_connection", "not a web server's URL");
  webkit_web_context_prefetch_dns(context_.get(), host.c_str());
  const std::string script =
      "(function () { var hint = document.createElement('link'); hint.rel = 'preconnect'; hint.href = '" +
      *origin + "'; (document.head || document.documentElement).appendChild(hint); })();";
  run_script_for_effect(view_, script, nullptr);
  return {};
}

}  // namespace fw::gtk
