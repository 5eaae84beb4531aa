/*
 * Runs the `minisign` command through GLib to make test key pairs and signatures, with file and
 * Base64 helpers around it. `make_key` must come before `sign`, which needs the secret file that
 * it leaves on disk. Both go through `run`, which reports failure as text, and turn any non-empty
 * text into an exception.
 */
#include "release_signing.h"

#include <glib.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace release_signing {

// `words` must hold at least the program's name, because both failure messages start with
// `words[0]`.
std::string run(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  // The pointers borrow the characters of `words`, so `words` has to outlive the spawn; the null
  // pushed after them ends the argument list.
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  gchar* said = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                    nullptr, nullptr, &said, &status, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return words[0] + ": " + message;
  }
  std::string text = said ? said : "";
  g_free(said);
  // This takes the raw wait status, not an exit code, so death by a signal counts as a failure as
  // well as a non-zero exit.
  if (g_spawn_check_wait_status(status, nullptr)) return "";
  return words[0] + " failed: " + (text.empty() ? "(nothing said)" : text);
}

std::string SigningKey::public_base64() const { return base64(read(public_file)); }

SigningKey make_key(const std::filesystem::path& folder, const std::string& name) {
  SigningKey key{folder / (name + ".pub"), folder / (name + ".key")};
  if (auto error = run({"minisign", "-G", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
      !error.empty())
    throw std::runtime_error(error);
  return key;
}

std::string sign(const SigningKey& key, const std::filesystem::path& file, bool legacy,
                 const std::string& trusted_comment) {
  // The signature's path is given with `-x`, so the read below finds it beside the signed file
  // under a known name.
  std::vector<std::string> words = {"minisign", "-S", "-s", key.secret_file.string(), "-m", file.string(),
                                    "-x", file.string() + ".minisig", "-t", trusted_comment};
  if (legacy) words.push_back("-l");
  if (auto error = run(words); !error.empty()) throw std::runtime_error(error);
  return read(file.string() + ".minisig");
}

std::string base64(std::string_view bytes) {
  // The length macro counts the terminating zero: 3 bytes need 5 places here and leave 4
  // characters after the resize.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace release_signing
