/*
 * Parses minisign public keys and signature files and checks Ed25519 signatures over bytes in
 * memory or over a file on disk. A signature is first split into its parts and its key id compared
 * with the key's; then the file signature is checked, and last the global signature, which covers
 * the trusted comment. That comment is handed back only when all of these hold, so a caller can
 * then compare the file name and version it states with the ones expected. The on-disk path also
 * returns the SHA-256 and size of what it read, so that later steps can recognise the same
 * content.
 */
#include "traybase/updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <algorithm>
#include <vector>

namespace traybase::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
// The trailing space belongs to the prefix: what follows it is, byte for byte, the comment that
// the global signature covers.
constexpr std::string_view trusted_prefix = "trusted comment: ";

fw::Status sodium_ready() {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and repeated calls do no harm.
  if (sodium_init() < 0) return fw::fail("signature", "libsodium could not start");
  return {};
}

fw::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::string_view what) {
  // Room for the largest result: 3 bytes for each 4 characters, plus 3 for a group the division
  // rounds away. A 56-character key line gets 45 bytes, of which 42 are used and the rest cut off
  // by the resize.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops early at a foreign
  // character, so the end must be compared too. No characters are set to be ignored: a trailing
  // newline makes the text invalid.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fw::fail(what, "not base64");
  bytes.resize(length);
  return bytes;
}

// The file's lines, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without a further "\n" the rest was the last line. A text that ends in "\n" gives no extra
    // empty line: "a\n" is one line, "a\n\nb" is three.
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
  // Two algorithm bytes, eight of key id and 32 of key: 42 in all. Checking this first keeps the
  // indexing and the copies below within bounds.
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
  // The decoded buffer only has to last for this call, as PublicKey holds copies of the bytes.
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

fw::Result<Signature> parse_signature(std::string_view minisig) {
  auto lines = lines_of(minisig);
  // Four lines are needed: untrusted comment, signature, trusted comment, global signature. Any
  // after them are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return fw::fail("signature", "not a minisign signature file");
  FW_TRY_VALUE(signature, decode_base64(lines[1], "signature"));
  if (signature.size() != 2 + 8 + 64) return fw::fail("signature", "the signature line has the wrong length");
  // "ED" signs the BLAKE2b hash of the file, "Ed" the file's bytes themselves; the verify
  // functions choose what to check by this flag.
  const bool prehashed = signature[0] == 'E' && signature[1] == 'D';
  const bool legacy = signature[0] == 'E' && signature[1] == 'd';
  if (!prehashed && !legacy) return fw::fail("signature", "unknown signature algorithm");
  FW_TRY_VALUE(global, decode_base64(lines[3], "signature"));
  if (global.size() != 64) return fw::fail("signature", "the global signature has the wrong length");
  Signature parsed;
  parsed.prehashed = prehashed;
  std::copy_n(signature.begin() + 2, 8, parsed.key_id.begin());
  std::copy_n(signature.begin() + 10, 64, parsed.signature.begin());
  parsed.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::copy_n(global.begin(), 64, parsed.global_signature.begin());
  return parsed;
}

namespace {

// The parts of verification around the file's own signature: the key, and
// the global signature over the signature and its trusted comment.
fw::Status check_key(const PublicKey& key, const Signature& signature) {
  // The id only says which key was used and proves nothing by itself; the signature checks that
  // follow do that.
  if (signature.key_id != key.key_id) return fw::fail("signature", "made with another key (the key ids differ)");
  return {};
}

fw::Result<std::string> check_global(const PublicKey& key, const Signature& signature) {
  // The signed message is the 64 signature bytes followed directly by the comment, so a
  // 20-character comment makes 84 bytes. This ties the comment to one file signature: it cannot be
  // moved to another.
  std::vector<std::uint8_t> signed_part(signature.signature.begin(), signature.signature.end());
  signed_part.insert(signed_part.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0)
    return fw::fail("signature", "the trusted comment does not verify");
  return signature.trusted_comment;
}

fw::Status check_file_signature(const PublicKey& key, const Signature& signature, const std::uint8_t* message,
                                std::size_t size) {
  if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) != 0)
    return fw::fail("signature", "does not verify: the file is not the one signed");
  return {};
}

// A file's bytes in place, without copying them (legacy signatures sign the whole file).
class MappedFile {
 public:
  // A copy would unmap the same range a second time.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  static fw::Result<std::unique_ptr<MappedFile>> map(int descriptor, std::size_t size, const std::string& step) {
    // mmap refuses a length of zero, so an empty file becomes a null pointer with size 0, which
    // the destructor leaves alone.
    if (size == 0) return std::unique_ptr<MappedFile>(new MappedFile(nullptr, 0));
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (data == MAP_FAILED) return fw::errno_error(step, errno);
    return std::unique_ptr<MappedFile>(new MappedFile(data, size));
  }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_;
  std::size_t size_;
};

}  // namespace

fw::Result<std::string> verify_minisign(const PublicKey& key, std::string_view data, std::string_view minisig) {
  FW_TRY(sodium_ready());
  FW_TRY_VALUE(signature, parse_signature(minisig));
  FW_TRY(check_key(key, signature));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // Unkeyed, with the full 64-byte output: another length would give a different hash and no
    // signature would match.
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    FW_TRY(check_file_signature(key, signature, hash.data(), hash.size()));
  } else {
    FW_TRY(check_file_signature(key, signature, bytes, data.size()));
  }
  return check_global(key, signature);
}

fw::Result<VerifiedFile> verify_minisign_file(const PublicKey& key, const std::filesystem::path& path,
                                              std::string_view minisig_base64) {
  FW_TRY(sodium_ready());
  FW_TRY_VALUE(file, decode_base64(minisig_base64, "signature"));
  FW_TRY_VALUE(signature,
               parse_signature(std::string_view(reinterpret_cast<const char*>(file.data()), file.size())));
  FW_TRY(check_key(key, signature));

  const std::string step = "read " + path.string();
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) return fw::errno_error(step, errno);
  // Closes the descriptor on every return below, the early ones in FW_TRY included.
  std::unique_ptr<int, void (*)(int*)> closer(new int(descriptor), [](int* fd) {
    ::close(*fd);
    delete fd;
  });
  VerifiedFile verified;
  crypto_hash_sha256_state sha256;
  crypto_hash_sha256_init(&sha256);
  if (signature.prehashed) {
    crypto_generichash_state blake2b;
    crypto_generichash_init(&blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
      const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
      // An interrupted read delivered nothing, so trying again neither skips nor repeats bytes.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fw::errno_error(step, errno);
      if (got == 0) break;
      crypto_generichash_update(&blake2b, buffer.data(), static_cast<std::size_t>(got));
      // Both hashes take the same buffer, so the SHA-256 describes exactly the bytes whose
      // signature is checked, without a second read.
      crypto_hash_sha256_update(&sha256, buffer.data(), static_cast<std::size_t>(got));
      verified.size += static_cast<std::uint64_t>(got);
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&blake2b, hash.data(), hash.size());
    FW_TRY(check_file_signature(key, signature, hash.data(), hash.size()));
  } else {
    // The legacy form needs the whole message at once, so the file is mapped rather than read in
    // pieces.
    struct stat about {};
    if (::fstat(descriptor, &about) != 0) return fw::errno_error(step, errno);
    FW_TRY_VALUE(mapped, MappedFile::map(descriptor, static_cast<std::size_t>(about.st_size), step));
    FW_TRY(check_file_signature(key, signature, mapped->data(), mapped->size()));
    crypto_hash_sha256_update(&sha256, mapped->data(), mapped->size());
    verified.size = mapped->size();
  }
  crypto_hash_sha256_final(&sha256, verified.sha256.data());
  FW_TRY_VALUE(comment, check_global(key, signature));
  verified.trusted_comment = std::move(comment);
  return verified;
}

// Splits the comment at spaces and tabs and requires exactly one "file:" and one "version:" field,
// each equal to what is expected. Other fields are ignored, and the order does not matter.
fw::Status check_trusted_comment(std::string_view comment, std::string_view file, std::string_view version) {
  std::vector<std::string_view> files, versions;
  std::size_t at = 0;
  // "at" may equal the size, which gives one last empty field, and then passes it. For "file:a
  // version:1" (16 characters) the fields start at 0 and 7, and 17 ends the loop.
  while (at <= comment.size()) {
    const std::size_t end = std::min(comment.find_first_of(" \t", at), comment.size());
    const std::string_view field = comment.substr(at, end - at);
    if (field.starts_with("file:")) files.push_back(field.substr(5));
    if (field.starts_with("version:")) versions.push_back(field.substr(8));
    at = end + 1;
  }
  const std::string wanted = "file:" + std::string(file) + " version:" + std::string(version);
  // A repeated field is refused even if one of its values matches, as the comment would then name
  // two things.
  if (files.size() != 1 || versions.size() != 1 || files[0] != file || versions[0] != version)
    return fw::fail("signature", "signed as \"" + std::string(comment) + "\", not as \"" + wanted + "\"");
  return {};
}

fw::Result<std::string> verify_minisign_base64(const PublicKey& key, std::string_view data,
                                               std::string_view minisig_base64) {
  FW_TRY(sodium_ready());
  FW_TRY_VALUE(file, decode_base64(minisig_base64, "signature"));
  return verify_minisign(key, data, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

}  // namespace traybase::updater
