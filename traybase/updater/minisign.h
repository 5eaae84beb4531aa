#pragma once
// Minisign signatures (Ed25519; "Ed" over the file, "ED" over its BLAKE2b-512
// hash) and the global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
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

// A ".minisig" file taken apart; nothing verified yet.
struct Signature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 hash of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

fw::Result<Signature> parse_signature(std::string_view minisig);

// Verifies `data` against `minisig` (the text of a ".minisig" file): the key
// ids match, the signature verifies, and so does the global signature over
// the signature and its trusted comment. Returns the trusted comment.
fw::Result<std::string> verify_minisign(const PublicKey& key, std::string_view data, std::string_view minisig);

// The same with the signature file given as base64, as a release feed gives it.
fw::Result<std::string> verify_minisign_base64(const PublicKey& key, std::string_view data,
                                               std::string_view minisig_base64);

struct VerifiedFile {
  std::string trusted_comment;
  std::array<std::uint8_t, 32> sha256{};  // of the bytes that verified
  std::uint64_t size = 0;                 // how many they were
};

// Verifies the file at `path` against `minisig_base64` (a feed's form), reading
// it once in pieces; also returns the SHA-256 and the length of exactly those
// bytes, so that a later reader can tell it has the same file.
fw::Result<VerifiedFile> verify_minisign_file(const PublicKey& key, const std::filesystem::path& path,
                                              std::string_view minisig_base64);

// Whether a trusted comment names exactly `file` and `version`: its
// space- or tab-separated fields hold one "file:" and one "version:" field,
// equal to them; other fields (a "timestamp:") do not count.
fw::Status check_trusted_comment(std::string_view comment, std::string_view file, std::string_view version);

}  // namespace traybase::updater
