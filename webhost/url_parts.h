#pragma once
// The parts of a URL text that the navigation and download decisions read.
// URLs are parsed here only, through GLib's GUri, and keep their
// percent-encoding exactly as written.
#include <optional>
#include <string>
#include <string_view>

namespace webhost {

// The host text; nothing when the URL has no host (mail links, "about:blank")
// or cannot be parsed. A URL with an empty authority ("file:///x") has "".
std::optional<std::string> url_host(std::string_view url);

// The path, still percent-encoded, without query or fragment; nothing when
// the URL cannot be parsed.
std::optional<std::string> url_encoded_path(std::string_view url);

// A host compared by name: leading dots removed, ASCII letters lower-cased.
std::string host_lookup_form(std::string_view host);

// The URL with its host replaced; nothing when the URL has no host to
// replace or the new host is not a valid host of its own.
std::optional<std::string> url_with_host(std::string_view url, std::string_view host);

// The text percent-encoded whole, as a value in a query ("a b&c" → "a%20b%26c").
std::string url_escaped(std::string_view text);

// For an address over plain http, the same address over https (the default
// port dropped, everything else as written); nothing for every other address.
std::optional<std::string> https_form_of_plain_http(std::string_view url);

}  // namespace webhost
