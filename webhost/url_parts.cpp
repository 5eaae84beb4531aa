#include "webhost/url_parts.h"

#include <glib.h>

#include <memory>

#include "framework/gtk/glib_ptr.h"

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

// GUri hands the path back normalised: escapes of unreserved characters
// decoded ("%63" becomes "c"), the others upper-cased, dot segments removed.
// The path is cut from the text instead, by the rules GUri's relaxed parse
// splits it with, so that both agree on where the path is.
std::string relaxed_text(std::string_view url) {
  // Surrounding white space is dropped, inner spaces encoded, other inner
  // white space dropped.
  std::size_t first = 0;
  std::size_t last = url.size();
  while (first < last && g_ascii_isspace(url[first])) ++first;
  while (last > first && g_ascii_isspace(url[last - 1])) --last;
  std::string text;
  text.reserve(last - first);
  for (const char c : url.substr(first, last - first)) {
    if (c == ' ')
      text += "%20";
    else if (!g_ascii_isspace(c))
      text += c;
  }
  return text;
}

std::string_view raw_path(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (g_ascii_isalpha(text[at]) ||
                              (at > 0 && (g_ascii_isdigit(text[at]) || text[at] == '.' ||
                                          text[at] == '+' || text[at] == '-'))))
    ++at;
  at = at > 0 && at < text.size() && text[at] == ':' ? at + 1 : 0;
  std::string_view rest = text.substr(at);
  if (rest.starts_with("//")) {
    const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    std::size_t path_start = 2 + authority.size();
    // The host starts after the last "@"; a ";" after it starts the path.
    const std::size_t user_end = authority.rfind('@');
    const std::size_t host_start = user_end == std::string_view::npos ? 0 : user_end + 1;
    const std::size_t semicolon = authority.find(';', host_start);
    if (semicolon != std::string_view::npos) path_start = 2 + semicolon;
    rest = rest.substr(path_start);
  }
  return rest.substr(0, rest.find_first_of("?#"));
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
  return std::string(raw_path(relaxed_text(url)));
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
  // The path goes back as written, escapes and all.
  const std::string path(raw_path(relaxed_text(url)));
  if (!path.empty() && path[0] != '/') return std::nullopt;

  const std::string new_host(host);
  const fw::gtk::GCharPtr joined(g_uri_join(url_flags, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                                            new_host.c_str(), g_uri_get_port(uri.get()), path.c_str(),
                                            g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
  if (!joined) return std::nullopt;
  std::string result(joined.get());

  // The new text must read back with exactly that host and path.
  const std::optional<std::string> reparsed = url_host(result);
  if (!reparsed || *reparsed != new_host) return std::nullopt;
  if (url_encoded_path(result) != path) return std::nullopt;
  return result;
}

std::string url_escaped(std::string_view text) {
  const std::string value(text);
  const fw::gtk::GCharPtr escaped(g_uri_escape_string(value.c_str(), nullptr, FALSE));
  return escaped ? std::string(escaped.get()) : std::string();
}

std::optional<std::string> https_form_of_plain_http(std::string_view url) {
  const UriPtr uri = parse(url);
  // The parser lower-cases the scheme.
  if (!uri || g_strcmp0(g_uri_get_scheme(uri.get()), "http") != 0) return std::nullopt;
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return std::nullopt;
  const std::string path(raw_path(relaxed_text(url)));
  if (!path.empty() && path[0] != '/') return std::nullopt;
  const int port = g_uri_get_port(uri.get());
  const fw::gtk::GCharPtr joined(g_uri_join(url_flags, "https", g_uri_get_userinfo(uri.get()), host,
                                            port == 80 ? -1 : port, path.c_str(), g_uri_get_query(uri.get()),
                                            g_uri_get_fragment(uri.get())));
  if (!joined) return std::nullopt;
  return std::string(joined.get());
}

}  // namespace webhost
