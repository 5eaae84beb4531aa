#pragma once
// Throwaway release signing for tests: key pairs and signatures made by the
// real `minisign` tool, and small file helpers around them.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace release_signing {

// Runs a program (no shell); its standard error when it failed, else "".
std::string run(const std::vector<std::string>& words);

struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // Base64 of the public-key file: the form the compiled configuration holds.
  std::string public_base64() const;
};

// A new key pair without a password in `folder`, named `name`.pub/.key.
SigningKey make_key(const std::filesystem::path& folder, const std::string& name);

// Signs `file` with minisign (legacy "Ed" when `legacy`, else prehashed "ED")
// and returns the text of the .minisig file.
std::string sign(const SigningKey& key, const std::filesystem::path& file, bool legacy,
                 const std::string& trusted_comment = "timestamp:0\tfile:release");

std::string base64(std::string_view bytes);
std::string read(const std::filesystem::path& path);
void write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace release_signing
