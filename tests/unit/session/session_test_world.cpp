/*
 * Gives the cookie tests throwaway folders, raw file access and a ready-made cookie to vary. The
 * folder lasts as long as its object, so files placed under its path need no cleanup of their own.
 */
#include "session_test_world.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace session_test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumenbox-session-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // With an error code, a failed removal is ignored instead of thrown from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

unsigned permission_bits(const std::filesystem::path& path) {
  struct stat info {};
  // Outside the 07777 mask below, so it can't equal real permissions.
  if (::stat(path.c_str(), &info) != 0) return 0xFFFF;
  return info.st_mode & 07777;
}

webhost::session::StoredCookie sample_cookie(std::string name, std::string value,
                                             std::string domain) {
  webhost::session::StoredCookie cookie;
  cookie.url = "https://" + domain.substr(domain.starts_with('.') ? 1 : 0) + "/";
  cookie.name = std::move(name);
  cookie.value = std::move(value);
  cookie.domain = std::move(domain);
  cookie.path = "/";
  cookie.secure = true;
  cookie.http_only = true;
  cookie.expiration_date = 1'900'000'000;
  cookie.same_site = "no_restriction";
  return cookie;
}

}  // namespace session_test
