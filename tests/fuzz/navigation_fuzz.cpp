// Any bytes as URLs and host texts for the navigation decisions, the title
// bar's address and download names: nothing crashes, and the results keep
// their promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webhost/chrome_action.h"
#include "webhost/download_naming.h"
#include "webhost/new_window_route.h"
#include "webhost/session/cookie_rules.h"
#include "webhost/session/main_window_address.h"
#include "webhost/service_region.h"
#include "webhost/sign_in_rules.h"
#include "webhost/url_parts.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

// A cleaned download name: no control or bidirectional-control character,
// no dot or space at either end, within the length, and clean already.
void check_download_name(const std::string& name) {
  check(name.size() <= webhost::max_download_name_bytes);
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte != 0x7f);
  }
  for (std::string_view bidi : {"\xE2\x80\xAE", "\xE2\x80\xAD", "\xE2\x81\xA6", "\xE2\x80\x8F"})
    check(name.find(bidi) == std::string::npos);
  if (!name.empty()) {
    check(name.front() != '.' && name.front() != ' ');
    check(name.back() != '.' && name.back() != ' ');
  }
  check(webhost::clean_download_name(name) == name);
}

}  // namespace

// Input: URL, a NUL byte, then a second text used as host and as second URL.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view url = input.substr(0, split);
  const std::string_view other = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  const std::optional<std::string> path = webhost::url_encoded_path(url);
  // The path is the text as written: nothing decoded, so no "%" vanishes.
  if (path && url.find_first_of(" \t\n\r\f\v") == std::string_view::npos)
    check(url.find(*path) != std::string_view::npos);
  if (const std::optional<webhost::ChromeAction> action = webhost::parse_chrome_action(url)) {
    const std::string written = std::string(webhost::chrome_path) + std::string(webhost::chrome_action_name(*action));
    check(path && path->find(written) != std::string::npos);
  }
  if (const std::optional<webhost::ChromeAction> named = webhost::chrome_action_named(other))
    check(webhost::chrome_action_name(*named) == other);

  // Only https pages of the service's hosts reach the main window.
  if (webhost::route_new_window(url) == webhost::NewWindowRoute::main_window) {
    check(webhost::session::is_main_window_address(url));
    const std::optional<std::string> host = webhost::url_host(url);
    check(host && webhost::session::is_service_cookie_domain(*host));
    // As the routing reads it, by GLib's relaxed rules (the engine hands it
    // canonical addresses): white space around it and inside it is dropped.
    std::string read;
    for (const char c : url)
      if (c != ' ' && (c < '\t' || c > '\r')) read += c;
    std::size_t lead = 0;
    while (lead < read.size() && static_cast<unsigned char>(read[lead]) < ' ') ++lead;
    check(starts_with_ascii_case(std::string_view(read).substr(lead), "https:"));
  }

  check_download_name(webhost::clean_download_name(other));
  const std::string chosen = webhost::download_file_name(std::string(other), url);
  check(!chosen.empty() && chosen != "." && chosen != ".." && chosen.find('/') == std::string::npos);
  check(chosen.size() <= webhost::max_download_name_bytes);

  if (const std::optional<std::string_view> canonical = webhost::canonical_service_host(other)) {
    check(webhost::canonical_service_host(*canonical) == canonical);
  }

  if (const std::optional<std::string> moved = webhost::with_host(url, other)) {
    check(webhost::url_host(*moved) == std::string(other));
    check(webhost::url_encoded_path(*moved) == webhost::url_encoded_path(url));
  }

  (void)webhost::is_allowed_sign_in_host(url);
  (void)webhost::is_return_to_service_root(url, other);
  (void)webhost::is_return_to_service_root(other, url);
  (void)webhost::host_lookup_form(other);
  return 0;
}
