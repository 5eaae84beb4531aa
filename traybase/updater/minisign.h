#pragma once
// Minisign signatures (Ed25519; "Ed" over the file, "ED" over its BLAKE2b-512
// hash) and the global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace traybase::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public key given as the base64 of its two-line ".pub" file.
fw::Result<PublicKey> parse_public_key(std::string_view pub_file_base64);

// The key from the key line of a ".pub" file (or the whole file).
fw::Result<PublicKey> parse_public_key_file(std::string_view pub_file);

// Verifies `data` against `minisig` (the text of a ".minisig" file): the key
// ids match, the signature verifies, and so does the global signature over
// the signature and its trusted comment. Returns the trusted comment.
fw::Result<std::string> verify_minisign(const PublicKey& key, std::string_view data, std::string_view minisig);

// The same with the signature file given as base64, as a release feed gives it.
fw::Result<std::string> verify_minisign_base64(const PublicKey& key, std::string_view data,
                                               std::string_view minisig_base64);

}  // namespace traybase::updater
