// Feeds raw bytes to the cookie-file reader, as plain text and as protected
// content, and checks that whatever it accepts survives a write and a read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webhost/session/cookie_json.h"
#include "webhost/session/cookie_protection.h"
#include "webhost/session/cookie_rules.h"

namespace {

using namespace webhost::session;

const CookieKey& fuzz_key() {
  static const CookieKey key = [] {
    CookieKey k;
    for (std::size_t i = 0; i < k.bytes.size(); ++i) k.bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return k;
  }();
  return key;
}

void check_round_trip(std::string_view text) {
  auto cookies = parse_cookies(text);
  if (!cookies) return;
  for (const StoredCookie& cookie : *cookies) {
    (void)is_service_cookie_domain(cookie.domain);
    (void)normalize_cookie_domain(cookie.domain);
    (void)is_auth_cookie_name(cookie.name);
  }
  auto written = serialize_cookies(*cookies);
  if (!written.ok()) std::abort();  // what was read is valid UTF-8, so it must write
  if (parse_cookies(written.value()) != cookies) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Plain JSON text, as an old unprotected file holds it.
  check_round_trip(bytes);

  // Protected content: damaged input never opens; sealed input opens to itself.
  if (auto opened = open_with_key(bytes, fuzz_key())) check_round_trip(*opened);
  std::string sealed = seal_with_key(bytes, fuzz_key());
  auto reopened = open_with_key(sealed, fuzz_key());
  if (!reopened || *reopened != bytes) std::abort();
  check_round_trip(*reopened);
  return 0;
}
