#include "traybase/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace traybase::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

fw::Status sodium_ready() {
  if (sodium_init() < 0) return fw::fail("signature", "libsodium could not start");
  return {};
}

fw::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::string_view what) {
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fw::fail(what, "not base64");
  bytes.resize(length);
  return bytes;
}

// The file's lines, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

fw::Result<PublicKey> parse_public_key_file(std::string_view pub_file) {
  FW_TRY(sodium_ready());
  auto lines = lines_of(pub_file);
  // The comment line is optional here: the key line alone names the key too.
  if (!lines.empty() && lines[0].starts_with(untrusted_prefix)) lines.erase(lines.begin());
  if (lines.empty() || lines[0].empty()) return fw::fail("pubkey", "no key line");
  FW_TRY_VALUE(bytes, decode_base64(lines[0], "pubkey"));
  if (bytes.size() != 2 + 8 + 32) return fw::fail("pubkey", "the key line has the wrong length");
  if (bytes[0] != 'E' || bytes[1] != 'd') return fw::fail("pubkey", "not an Ed25519 key");
  PublicKey key;
  std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes.begin() + 10, 32, key.key.begin());
  return key;
}

fw::Result<PublicKey> parse_public_key(std::string_view pub_file_base64) {
  FW_TRY(sodium_ready());
  FW_TRY_VALUE(file, decode_base64(pub_file_base64, "pubkey"));
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

fw::Result<std::string> verify_minisign(const PublicKey& key, std::string_view data, std::string_view minisig) {
  FW_TRY(sodium_ready());
  auto lines = lines_of(minisig);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return fw::fail("signature", "not a minisign signature file");
  FW_TRY_VALUE(signature, decode_base64(lines[1], "signature"));
  if (signature.size() != 2 + 8 + 64) return fw::fail("signature", "the signature line has the wrong length");
  const bool prehashed = signature[0] == 'E' && signature[1] == 'D';
  const bool legacy = signature[0] == 'E' && signature[1] == 'd';
  if (!prehashed && !legacy) return fw::fail("signature", "unknown signature algorithm");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature.begin() + 2))
    return fw::fail("signature", "made with another key (the key ids differ)");
  const std::uint8_t* sig = signature.data() + 10;

  int verified = 0;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                       nullptr, 0);
    verified = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                           key.key.data());
  }
  if (verified != 0) return fw::fail("signature", "does not verify: the file is not the one signed");

  std::string_view trusted = lines[2].substr(trusted_prefix.size());
  FW_TRY_VALUE(global, decode_base64(lines[3], "signature"));
  if (global.size() != 64) return fw::fail("signature", "the global signature has the wrong length");
  std::vector<std::uint8_t> signed_part(sig, sig + 64);
  signed_part.insert(signed_part.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global.data(), signed_part.data(), signed_part.size(), key.key.data()) != 0)
    return fw::fail("signature", "the trusted comment does not verify");
  return std::string(trusted);
}

fw::Result<std::string> verify_minisign_base64(const PublicKey& key, std::string_view data,
                                               std::string_view minisig_base64) {
  FW_TRY(sodium_ready());
  FW_TRY_VALUE(file, decode_base64(minisig_base64, "signature"));
  return verify_minisign(key, data, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

}  // namespace traybase::updater
