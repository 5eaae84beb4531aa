#include "webhost/url_parts.h"

#include <glib.h>

#include <memory>

namespace webhost {
namespace {

// Relaxed parsing keeps stray "%" signs literal, as browsers do, instead of
// rejecting the whole URL.
constexpr GUriFlags url_flags =
    static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

UriPtr parse(std::string_view url) {
  // GUri reads NUL-terminated text; an embedded NUL is no URL.
  if (url.find('\0') != std::string_view::npos) return nullptr;
  const std::string text(url);
  return UriPtr(g_uri_parse(text.c_str(), url_flags, nullptr));
}

// A host name in ASCII without the characters a URL host may not hold
// (controls, space, "#%/:<>?@[\\]^|", DEL). IP-literal and non-ASCII names are
// not accepted.
bool is_valid_host_name(std::string_view host) {
  constexpr std::string_view forbidden = "#%/:<>?@[\\]^|";
  if (host.empty()) return false;
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || forbidden.find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> url_host(std::string_view url) {
  const UriPtr uri = parse(url);
  if (!uri) return std::nullopt;
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr) return std::nullopt;
  return std::string(host);
}

std::optional<std::string> url_encoded_path(std::string_view url) {
  const UriPtr uri = parse(url);
  if (!uri) return std::nullopt;
  return std::string(g_uri_get_path(uri.get()));
}

std::string host_lookup_form(std::string_view host) {
  const std::size_t first = host.find_first_not_of('.');
  std::string result(first == std::string_view::npos ? std::string_view{} : host.substr(first));
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::optional<std::string> url_with_host(std::string_view url, std::string_view host) {
  const UriPtr uri = parse(url);
  if (!uri || g_uri_get_host(uri.get()) == nullptr) return std::nullopt;
  if (!is_valid_host_name(host)) return std::nullopt;

  // With a host, the path must be empty or absolute to be written back
  // (relaxed parsing lets ";" end the host, leaving a path like ";x").
  const char* path = g_uri_get_path(uri.get());
  if (path[0] != '\0' && path[0] != '/') return std::nullopt;

  const std::string new_host(host);
  char* joined = g_uri_join(url_flags, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                            new_host.c_str(), g_uri_get_port(uri.get()), path,
                            g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get()));
  if (joined == nullptr) return std::nullopt;
  std::string result(joined);
  g_free(joined);

  // The new text must read back with exactly that host.
  const std::optional<std::string> reparsed = url_host(result);
  if (!reparsed || *reparsed != new_host) return std::nullopt;
  return result;
}

}  // namespace webhost
