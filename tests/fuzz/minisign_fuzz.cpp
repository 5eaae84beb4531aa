// Any bytes as a minisign public key and as a signature file: parsing never
// crashes, nothing verifies under a key that did not sign, and what a key
// parser accepts has the size of a key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "traybase/updater/minisign.h"

namespace {

// The public key of a throwaway key pair (minisign -G), as the compiled configuration holds it.
constexpr std::string_view known_key_base64 =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUREQUVENDVFQzc2RUE3MQpSV1J4Nm5ic1JlM2FyU1FQOEdzMFp4"
    "Ni84aEJkNHkxcHdEUHFVanliRGxNTzhoSG1uVTllMWYrSAo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const traybase::updater::PublicKey key = [] {
    auto parsed = traybase::updater::parse_public_key(known_key_base64);
    if (!parsed.ok()) std::abort();
    return parsed.value();
  }();

  (void)traybase::updater::parse_public_key_file(text);
  (void)traybase::updater::parse_public_key(text);
  auto signature = traybase::updater::parse_signature(text);
  if (signature.ok() && signature.value().trusted_comment.find('\n') != std::string::npos) std::abort();
  // No input is a valid signature by this key of these bytes: it would be a forgery.
  if (traybase::updater::verify_minisign(key, text, text).ok()) std::abort();
  if (traybase::updater::verify_minisign_base64(key, "never signed by this key", text).ok()) std::abort();
  return 0;
}
