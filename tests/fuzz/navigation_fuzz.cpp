// Any bytes as URLs and host texts for the navigation decisions: nothing
// crashes, and the results keep their promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webhost/chrome_action.h"
#include "webhost/service_region.h"
#include "webhost/sign_in_rules.h"
#include "webhost/url_parts.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

// Input: URL, a NUL byte, then a second text used as host and as second URL.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view url = input.substr(0, split);
  const std::string_view other = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  if (const std::optional<webhost::ChromeAction> action = webhost::parse_chrome_action(url)) {
    const std::optional<std::string> path = webhost::url_encoded_path(url);
    check(path && path->find(webhost::chrome_path) != std::string::npos);
    check(!webhost::chrome_action_name(*action).empty());
  }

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
