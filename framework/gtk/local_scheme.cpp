/*
 * Answers web view requests for the program's own scheme from compiled-in resources. Registration
 * gives the context a callback and a copy of the resource folder; for each request the callback
 * checks the path, looks it up below that folder and finishes with a stream or an error. A helper
 * builds the page URLs that lead back here.
 */
#include "framework/gtk/local_scheme.h"

#include <gio/gio.h>

#include "framework/gtk/glib_ptr.h"

namespace fw::gtk {

namespace {

// Only plain relative paths below the resource folder are served.
bool acceptable_path(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  // The bound includes size() so that a trailing slash yields a last, empty segment: "/a/" has
  // size 3, start reaches 3 and the path is refused, while "/a/b" ends with start 5 past size 4.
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
    GErrorPtr error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME, "bad path: %s", path.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  GErrorOut error;
  BytesPtr bytes(
      g_resources_lookup_data((*root + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error.out()));
  if (!bytes) {
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  gsize size = 0;
  const void* content = g_bytes_get_data(bytes.get(), &size);
  GCharPtr type(
      g_content_type_guess(path.c_str(), static_cast<const guchar*>(content), size, nullptr));
  GCharPtr mime(g_content_type_get_mime_type(type.get()));
  // The stream holds its own reference to the bytes, so it can be read after this function
  // returns.
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(size),
                                   mime ? mime.get() : "application/octet-stream");
}

void free_root(gpointer data) { delete static_cast<std::string*>(data); }

}  // namespace

void register_local_scheme(WebKitWebContext* context, const std::string& resource_root) {
  // The context owns this copy and frees it through free_root, so the caller's string need not
  // outlive the call.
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
