// Minisign verification against signatures made by the real minisign tool,
// and a table of everything that must refuse an installation.
#include "traybase/updater/minisign.h"

#include <glib.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "release_signing.h"
#include "traybase/updater/install.h"

namespace traybase::updater {
namespace {

namespace fs = std::filesystem;
using namespace release_signing;
using namespace std::string_literals;

// Replaces line `index` (0-based) of a signature or key file.
std::string with_line(std::string_view text, std::size_t index, const std::string& line) {
  // The text is split into lines, one is replaced, and all are joined again with a newline after
  // each, even if the last had none before.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    // When the last line has no newline, the start is moved to the end of the text so that the
    // loop stops.
    start = end == std::string_view::npos ? text.size() : end + 1;
  }
  // at() throws for a line that does not exist, so a wrong index in a test cannot pass unnoticed.
  lines.at(index) = line;
  std::string joined;
  for (const auto& each : lines) joined += each + "\n";
  return joined;
}

// What a program printed on its standard output.
std::string run_output(const std::vector<std::string>& words) {
  // The array GLib takes must end in a null pointer. Its entries point into the words, which
  // outlive the call, as it returns only when the program has ended.
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  gchar* output = nullptr;
  EXPECT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &output, nullptr,
                           nullptr, nullptr));
  // The output pointer stays null if the program could not be started, and a std::string must not
  // be built from null.
  std::string text = output ? output : "";
  g_free(output);
  return text;
}

std::string line_of(std::string_view text, std::size_t index) {
  std::size_t start = 0;
  // The line asked for must exist: a failed find returns npos, and npos + 1 wraps to 0, so the
  // count would begin again at the first line.
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  // For a last line without a newline the length becomes very large, and substr cuts it to what is
  // left.
  return std::string(text.substr(start, text.find('\n', start) - start));
}

// The base64 line with one of its decoded bytes changed.
std::string flip_byte(const std::string& base64_line, std::size_t at) {
  // Decoded bytes are fewer than the base64 characters they come from, so a buffer of the text's
  // size is large enough.
  std::string bytes(base64_line.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64_line.data(),
                    base64_line.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  // Flipping the lowest bit always changes the byte but keeps the length, so the result is still
  // valid base64 of the right size. 'D' (0x44) becomes 'E' (0x45), for example.
  bytes.at(at) ^= 0x01;
  return base64(bytes);
}

// The keys and signatures are made once for the whole suite and shared by its tests, which must
// leave them unchanged and put altered copies in files or strings of their own.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "minisign-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the X characters, so the pattern has to be a string
    // that can be changed.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    release_key = make_key(folder, "release");
    other_key = make_key(folder, "other");
    artifact = folder / "lumenbox-2.0.8.tar.gz";
    // The s suffix makes this a std::string of the full length; as a plain C string it would end
    // at the zero byte.
    write(artifact, "the release's bytes\n\0with a zero inside"s);
    prehashed = sign(release_key, artifact, false, "timestamp:1765000000\tfile:lumenbox-2.0.8.tar.gz");
    // The copy has the same bytes as the artifact, so the signatures made from it also apply to
    // the artifact's data.
    fs::copy_file(artifact, folder / "legacy");
    legacy = sign(release_key, folder / "legacy", true);
    by_other = sign(other_key, folder / "legacy", false);
  }
  static void TearDownTestSuite() { fs::remove_all(folder); }

  static PublicKey key_of(const SigningKey& key) {
    auto parsed = parse_public_key(key.public_base64());
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed.value();
  }

  static inline fs::path folder;
  static inline SigningKey release_key, other_key;
  static inline fs::path artifact;
  static inline std::string prehashed, legacy, by_other;
};

TEST_F(Minisign, PrehashedAndLegacySignaturesOfTheRealToolVerify) {
  const PublicKey key = key_of(release_key);
  const std::string data = read(artifact);
  // "ED" and "Ed" as the first two bytes of the signature line.
  ASSERT_TRUE(line_of(prehashed, 1).starts_with("RU"));
  // Base64 takes six bits per character. "ED" begins 010001 010100, which is 17 and 20, or R and
  // U; the small d turns the second group into 010110, which is 22, or W.
  ASSERT_TRUE(line_of(legacy, 1).starts_with("RW"));
  auto verified = verify_minisign(key, data, prehashed);
  ASSERT_TRUE(verified.ok()) << verified.error();
  // A successful check returns the trusted comment without its "trusted comment: " label, exactly
  // as it was given when signing.
  EXPECT_EQ(verified.value(), "timestamp:1765000000\tfile:lumenbox-2.0.8.tar.gz");
  auto verified_legacy = verify_minisign(key, data, legacy);
  EXPECT_TRUE(verified_legacy.ok()) << verified_legacy.error();
  // As the feed carries it: the whole signature file in base64.
  EXPECT_TRUE(verify_minisign_base64(key, data, base64(prehashed)).ok());
}

TEST_F(Minisign, TheCompiledKeyFormHas152CharactersAndNamesTheKeyId) {
  const std::string pub = release_key.public_base64();
  EXPECT_EQ(pub.size(), 152u);
  auto from_file = parse_public_key_file(read(release_key.public_file));
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_file.value().key_id, key_of(release_key).key_id);
  EXPECT_EQ(from_file.value().key, key_of(release_key).key);
}

TEST_F(Minisign, EveryTamperedPartRefusesTheFile) {
  const PublicKey key = key_of(release_key);
  const std::string data = read(artifact);
  PublicKey same_id_other_key = key_of(other_key);
  // With the right id this key gets past the comparison of key ids, so only the signature itself
  // can give it away.
  same_id_other_key.key_id = key.key_id;
  const std::string sig_line = line_of(prehashed, 1);
  // Byte 1 is the second letter of the algorithm, ahead of the key id and the signature proper.
  std::string other_algorithm = flip_byte(sig_line, 1);  // "ED" -> "EE"

  struct Case {
    const char* what;
    PublicKey key;
    std::string data;
    std::string minisig;
    // The full message is compared, so each row must be refused by the check it is aimed at and
    // not by some other one.
    const char* error;
  };
  // A decoded signature line has 2 bytes of algorithm, 8 of key id and 64 of signature, so the
  // flips at 1, 3 and 40 each hit a different part. The lines cut to 40 characters still decode,
  // to 30 bytes, and are therefore refused for their length and not as bad base64. The global
  // signature covers the trusted comment, which is why changing either of them gives the same
  // error.
  const Case cases[] = {
      {"a changed byte of the file", key, data.substr(0, 5) + "X" + data.substr(6), prehashed,
       "signature: does not verify: the file is not the one signed"},
      {"a changed byte of the file, legacy", key, data + "!", legacy,
       "signature: does not verify: the file is not the one signed"},
      {"an empty file", key, "", prehashed, "signature: does not verify: the file is not the one signed"},
      {"a changed trusted comment", key, data, with_line(prehashed, 2, "trusted comment: timestamp:1\tfile:evil"),
       "signature: the trusted comment does not verify"},
      {"a changed global signature", key, data, with_line(prehashed, 3, flip_byte(line_of(prehashed, 3), 7)),
       "signature: the trusted comment does not verify"},
      {"a changed signature", key, data, with_line(prehashed, 1, flip_byte(sig_line, 40)),
       "signature: does not verify: the file is not the one signed"},
      {"a legacy signature's algorithm changed", key, data, with_line(legacy, 1, flip_byte(line_of(legacy, 1), 1)),
       "signature: unknown signature algorithm"},
      {"an unknown algorithm", key, data, with_line(prehashed, 1, other_algorithm),
       "signature: unknown signature algorithm"},
      {"a changed key id in the signature", key, data, with_line(prehashed, 1, flip_byte(sig_line, 3)),
       "signature: made with another key (the key ids differ)"},
      {"signed by another key", key, data, by_other, "signature: made with another key (the key ids differ)"},
      {"another key under the right key id", same_id_other_key, data, prehashed,
       "signature: does not verify: the file is not the one signed"},
      {"a signature file cut after two lines", key, data, line_of(prehashed, 0) + "\n" + sig_line + "\n",
       "signature: not a minisign signature file"},
      {"a signature line cut short", key, data, with_line(prehashed, 1, sig_line.substr(0, 40)),
       "signature: the signature line has the wrong length"},
      {"a global signature cut short", key, data, with_line(prehashed, 3, line_of(prehashed, 3).substr(0, 40)),
       "signature: the global signature has the wrong length"},
      {"garbage in the signature line", key, data, with_line(prehashed, 1, "not*base64!"), "signature: not base64"},
      {"no signature file at all", key, data, "", "signature: not a minisign signature file"},
      {"lines swapped", key, data, with_line(with_line(prehashed, 2, line_of(prehashed, 3)), 3, line_of(prehashed, 2)),
       "signature: not a minisign signature file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto verified = verify_minisign(c.key, c.data, c.minisig);
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error(), c.error);
  }
  // Here the outer base64 layer is what fails, before there is any signature file to look at.
  EXPECT_FALSE(verify_minisign_base64(key, data, "!!").ok());
}

// A download is verified from its file, read once in pieces, and the SHA-256
// returned is that of the bytes that verified (as sha256sum computes it).
TEST_F(Minisign, AFileVerifiesFromDiskWithTheHashOfItsBytes) {
  const PublicKey key = key_of(release_key);
  std::string sha256sum = run_output({"sha256sum", artifact.string()});
  // sha256sum prints 64 hexadecimal digits followed by the file's name; only the digits are kept.
  sha256sum.resize(64);
  // Larger than one read, so the pieces must add up.
  const fs::path large = folder / "large";
  std::string bytes(300000, '\0');
  // The pattern repeats every 251 bytes. As 251 is prime, it does not line up with reads of a
  // power-of-two size, so a piece lost, repeated or swapped would change the hash.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  write(large, bytes);
  const std::string large_signature = sign(release_key, large, false, "file:large version:1.0.0");
  std::string large_sha256 = run_output({"sha256sum", large.string()});
  large_sha256.resize(64);

  struct Case {
    const char* what;
    fs::path file;
    std::string minisig;
    std::string comment;
    std::string sha256;
  };
  // The legacy row expects the artifact's hash because its file is a byte-for-byte copy. Its
  // trusted comment is the one sign() uses when none is passed.
  const Case cases[] = {
      {"prehashed", artifact, prehashed, "timestamp:1765000000\tfile:lumenbox-2.0.8.tar.gz", sha256sum},
      {"legacy", folder / "legacy", legacy, "timestamp:0\tfile:release", sha256sum},
      {"prehashed, many reads", large, large_signature, "file:large version:1.0.0", large_sha256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto verified = verify_minisign_file(key, c.file, base64(c.minisig));
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_EQ(verified.value().trusted_comment, c.comment);
    EXPECT_EQ(hex(verified.value().sha256), c.sha256);
  }

  const fs::path changed = folder / "changed";
  // Only the last byte differs, 127 turning into '!', and the length stays the same, so a check
  // that stopped before the final piece would accept this file.
  write(changed, bytes.substr(0, bytes.size() - 1) + "!");
  EXPECT_EQ(verify_minisign_file(key, changed, base64(large_signature)).error(),
            "signature: does not verify: the file is not the one signed");
  // The file is altered here as well, yet the key id is what gets reported: that comparison comes
  // before the verdict on the contents.
  EXPECT_EQ(verify_minisign_file(key, changed, base64(by_other)).error(),
            "signature: made with another key (the key ids differ)");
  // Only the beginning is compared, as the rest of the message belongs to the failed read.
  EXPECT_TRUE(verify_minisign_file(key, folder / "missing", base64(prehashed)).error().starts_with("read "));
}

// The trusted comment binds the signature to one file of one version.
TEST(TrustedComment, MustNameExactlyTheExpectedFileAndVersion) {
  const std::string file = "lumenbox-2.0.9-linux-x86_64.tar.gz";
  struct Case {
    std::string comment;
    bool accepted;
  };
  const Case cases[] = {
      {"file:" + file + " version:2.0.9", true},
      {"version:2.0.9 file:" + file, true},
      {"timestamp:1765000000\tfile:" + file + "\tversion:2.0.9", true},
      // The signed 2.0.8 release offered as 2.0.9, or another kind or machine.
      {"file:lumenbox-2.0.8-linux-x86_64.tar.gz version:2.0.8", false},
      {"file:" + file + " version:2.0.8", false},
      {"file:lumenbox_2.0.9_amd64.deb version:2.0.9", false},
      {"file:lumenbox-2.0.9-linux-aarch64.tar.gz version:2.0.9", false},
      // Near misses: a prefix, a longer value, a field named twice, none at all.
      {"file:" + file + " version:2.0.9.1", false},
      {"file:" + file + "x version:2.0.9", false},
      {"file:" + file + " version:2.0.9 version:2.1.0", false},
      {"file:" + file + " file:other version:2.0.9", false},
      {"timestamp:1765000000\tfile:" + file, false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    auto checked = check_trusted_comment(c.comment, file, "2.0.9");
    EXPECT_EQ(checked.ok(), c.accepted);
    // The refusal quotes the comment as it was signed next to the one expected, so a mix-up of
    // versions can be seen from the message alone.
    if (!c.accepted) {
      EXPECT_EQ(checked.error(),
                "signature: signed as \"" + c.comment + "\", not as \"file:" + file + " version:2.0.9\"");
    }
  }
}

TEST(MinisignKey, TheProjectsKeyParsesUnderTheIdItsCommentNames) {
  auto key = parse_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUUxMTQ3MUU4MDdGMDgwMwpSV1FEQ0grQUhrY1JucTdTSDU5b0p2UWlO"
      "WS9hVjFEQjl5MUlKekhwWlpYajdMK01kN0RlcTllUQo=");
  ASSERT_TRUE(key.ok()) << key.error();
  // minisign prints the id as a little-endian number.
  std::string id;
  // The id is stored with its lowest byte first, 03 08 7F 80 1E 47 11 9E, so it is walked from the
  // back to give 9E11471E807F0803.
  for (auto byte = key.value().key_id.rbegin(); byte != key.value().key_id.rend(); ++byte) {
    // There is room for two digits and the terminating zero.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", *byte);
    id += hex;
  }
  EXPECT_EQ(id, "9E11471E807F0803");
}

TEST(MinisignKey, BrokenKeysAreRefused) {
  const std::string key_line = "RWQDCH+AHkcRnq7SH59oJvQiNY/aV1DB9y1IJzHpZZXj7L+Md7DeqOeQ";
  struct Case {
    std::string pub_file;
    const char* error;
  };
  // The first 20 characters of the key line decode to 15 bytes where a key needs 42, so the length
  // is at fault. Flipping byte 1 turns the algorithm "Ed" into "Ee" and leaves the length alone.
  const Case cases[] = {
      {"", "pubkey: no key line"},
      {"untrusted comment: minisign public key 9E11471E807F0803\n", "pubkey: no key line"},
      {"untrusted comment: x\n" + key_line.substr(0, 20) + "\n", "pubkey: the key line has the wrong length"},
      {"untrusted comment: x\n" + flip_byte(key_line, 1) + "\n", "pubkey: not an Ed25519 key"},
      {"untrusted comment: x\nno base64 at all\n", "pubkey: not base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pub_file);
    // Each text is wrapped in base64 first, the form parse_public_key() takes, so the refusal
    // comes from the key file inside.
    auto parsed = parse_public_key(base64(c.pub_file));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
  // This one fails at the outer layer, with the same message as a bad key line inside.
  EXPECT_EQ(parse_public_key("*not base64*").error(), "pubkey: not base64");
  // The undamaged key line parses, which shows that the rows above are refused for their damage
  // and not for the key they start from.
  EXPECT_TRUE(parse_public_key(base64("untrusted comment: x\n" + key_line + "\n")).ok());
}

}  // namespace
}  // namespace traybase::updater
