/*
 * Seals cookie text with XChaCha20-Poly1305 into one string made of header, nonce, ciphertext and
 * tag, and opens such strings again. Writing obtains a key and seals under it; reading tries each
 * key the lookup returns until one authenticates the content. Content without the magic is passed
 * through as plain text, so both kinds of file can be read. The layout is built in one function
 * and taken apart in another, so sizes and order must change in both together.
 */
#include "webhost/session/cookie_protection.h"

#include <sodium.h>

namespace webhost::session {
namespace {

// "LBXC" then the format version; never the start of a JSON text.
constexpr std::string_view protected_header("LBXC\x01", 5);
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// Compares the four magic bytes without the version, so content of another version still counts as
// protected and is not handed on as plain text; open_with_key then refuses it.
bool is_protected_content(std::string_view content) {
  return content.starts_with(protected_header.substr(0, 4));
}

std::string seal_with_key(std::string_view plain, const CookieKey& key) {
  crypto_ready();
  std::string sealed(protected_header);
  // Sealing 10 bytes takes 5 + 24 + 10 + 16 = 55. The string must reach this size before the nonce
  // pointer is taken, because growing it may move the buffer.
  sealed.resize(protected_header.size() + nonce_size + plain.size() + tag_size);
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data() + protected_header.size());
  randombytes_buf(nonce, nonce_size);
  unsigned long long sealed_size = 0;
  // The header is authenticated too, so a changed version byte fails to open.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + nonce_size, &sealed_size, bytes(plain), plain.size(), bytes(protected_header),
      protected_header.size(), nullptr, nonce, key.bytes.data());
  sealed.resize(protected_header.size() + nonce_size + sealed_size);
  return sealed;
}

std::optional<std::string> open_with_key(std::string_view content, const CookieKey& key) {
  if (!content.starts_with(protected_header) ||
      content.size() < protected_header.size() + nonce_size + tag_size)
    return std::nullopt;
  std::string_view nonce = content.substr(protected_header.size(), nonce_size);
  std::string_view cipher = content.substr(protected_header.size() + nonce_size);
  // The length check above keeps this subtraction from wrapping. Content with nothing but a tag
  // after the nonce can open to an empty string, which differs from the empty optional of a
  // failure.
  std::string plain(cipher.size() - tag_size, '\0');
  unsigned long long plain_size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr, bytes(cipher),
          cipher.size(), bytes(protected_header), protected_header.size(), bytes(nonce),
          key.bytes.data()) != 0)
    return std::nullopt;
  plain.resize(plain_size);
  return plain;
}

fw::Result<std::string> protect_cookie_text(std::string_view plain, std::string_view app_id) {
  auto key = obtain_cookie_key(app_id);
  if (!key) return std::move(key).take_error();
  return seal_with_key(plain, key.value());
}

std::optional<std::string> unprotect_cookie_content(std::string_view content,
                                                    std::string_view app_id) {
  return open_cookie_content(content, app_id).text;
}

OpenedContent open_cookie_content(std::string_view content, std::string_view app_id) {
  OpenedContent opened;
  if (!is_protected_content(content)) {
    opened.text = std::string(content);
    return opened;
  }
  CookieKeys found = look_up_cookie_keys(app_id);
  for (const CookieKey& key : found.keys) {
    if (auto plain = open_with_key(content, key)) {
      opened.text = std::move(plain);
      return opened;
    }
  }
  // Too short or of another version: damaged, whatever the keyring says.
  const bool whole = content.starts_with(protected_header) &&
                     content.size() >= protected_header.size() + nonce_size + tag_size;
  // Reached when no found key opened the content, so a keyring failure is not reported if another
  // key sufficed.
  if (whole && found.keyring_unavailable) {
    opened.unavailable = found.keyring_unavailable;
    opened.keyring_locked = found.keyring_locked;
  }
  return opened;
}

}  // namespace webhost::session
