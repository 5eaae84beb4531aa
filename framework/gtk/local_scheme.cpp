#include "framework/gtk/local_scheme.h"

#include <gio/gio.h>

namespace fw::gtk {

namespace {

// Only plain relative paths below the resource folder are served.
bool acceptable_path(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* root = static_cast<const std::string*>(data);
  const char* requested = webkit_uri_scheme_request_get_path(request);
  std::string path = requested ? requested : "";
  if (path.empty() || path == "/") path = "/index.html";
  if (!acceptable_path(path)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME, "bad path: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GError* error = nullptr;
  GBytes* bytes = g_resources_lookup_data((*root + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (bytes == nullptr) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = 0;
  const void* content = g_bytes_get_data(bytes, &size);
  gchar* type = g_content_type_guess(path.c_str(), static_cast<const guchar*>(content), size, nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   mime ? mime : "application/octet-stream");
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
  g_bytes_unref(bytes);
}

void free_root(gpointer data) { delete static_cast<std::string*>(data); }

}  // namespace

void register_local_scheme(WebKitWebContext* context, const std::string& resource_root) {
  webkit_web_context_register_uri_scheme(context, local_scheme, serve, new std::string(resource_root),
                                         free_root);
  // Local: pages of other schemes (the web) cannot load or link to it.
  webkit_security_manager_register_uri_scheme_as_local(
      webkit_web_context_get_security_manager(context), local_scheme);
}

std::string local_page_url(const std::string& page) {
  if (page.find("://") != std::string::npos) return page;
  std::string relative = page;
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  return std::string(local_scheme) + "://localhost/" + relative;
}

}  // namespace fw::gtk
