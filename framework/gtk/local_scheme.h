#pragma once
// The program's own URI scheme, serving the compiled-in pages to web views.
#include <webkit2/webkit2.h>

#include <string>

namespace fw::gtk {

inline constexpr const char* local_scheme = "lumenbox";

// Serves "lumenbox://localhost/{path}" from the GResource folder `resource_root`.
void register_local_scheme(WebKitWebContext* context, const std::string& resource_root);

// The URL of a local page ("index.html"); a page that is already a URL is kept.
std::string local_page_url(const std::string& page);

}  // namespace fw::gtk
