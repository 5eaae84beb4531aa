#pragma once
// Helpers shared by the cookie-file tests: a throwaway folder per test and
// small file utilities.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "webhost/session/stored_cookie.h"

namespace session_test {

inline constexpr const char* app_id = "com.lumenbox.desktop.photos.companion";

// A fresh folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
unsigned permission_bits(const std::filesystem::path& path);

webhost::session::StoredCookie sample_cookie(std::string name, std::string value,
                                             std::string domain = ".icloud.com");

}  // namespace session_test
