#include "webhost/session/cookie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "webhost/service_hosts.h"
#include "webhost/session/cookie_json.h"
#include "webhost/session/cookie_protection.h"
#include "webhost/session/cookie_rules.h"
#include "webhost/session/private_folder.h"

namespace webhost::session {
namespace {


// Concurrent saves share one temporary name; their write and rename must
// not interleave.
std::mutex& cookie_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Creates or truncates the file, readable by the user only, and writes all
// bytes to disk. The error is the system's text.
fw::Status write_private_file(const std::filesystem::path& path, std::string_view content,
                              int extra_flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, 0600);
  if (fd < 0) return fw::Error{fw::errno_text(errno)};
  int error = 0;
  // A file that was already there keeps its mode through O_TRUNC.
  if (::fchmod(fd, 0600) != 0) error = errno;
  for (std::size_t done = 0; error == 0 && done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return fw::Error{fw::errno_text(error)};
  return {};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return content;
}

// Everything a load does short of dropping an empty list.
std::optional<std::vector<StoredCookie>> read_cookie_list(const std::filesystem::path& path) {
  std::optional<std::string> content = read_whole_file(path);
  if (!content) return std::nullopt;
  std::optional<std::string> text = unprotect_cookie_content(*content, cookie_app_id(path));
  if (!text) return std::nullopt;
  return parse_cookies(*text);
}

}  // namespace

std::filesystem::path cookie_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp." + std::to_string(::getpid()));
  return temp;
}

std::string cookie_app_id(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  return absolute.parent_path().filename().string();
}

fw::Status create_cookie_folder(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  if (auto made = make_private_folders(parent); !made) return fw::fail("mkdir", made.error());
  return {};
}

std::optional<std::vector<StoredCookie>> load_stored_cookies(const std::filesystem::path& path) {
  auto cookies = read_cookie_list(path);
  if (!cookies || cookies->empty()) return std::nullopt;
  return cookies;
}

fw::Status write_stored_cookies(const std::filesystem::path& path,
                                const std::vector<StoredCookie>& cookies) {
  std::filesystem::path temp = cookie_temp_path(path);
  FW_TRY_VALUE(text, serialize_cookies(cookies));
  FW_TRY_VALUE(sealed, protect_cookie_text(text, cookie_app_id(path)));

  std::lock_guard lock(cookie_file_mutex());
  if (auto written = write_private_file(temp, sealed, O_NOFOLLOW); !written)
    return fw::fail("write tmp", written.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fw::errno_error("rename", errno);
  return {};
}

fw::Status reset_cookie_file(const std::filesystem::path& path) {
  auto sealed = protect_cookie_text("[]", cookie_app_id(path));
  if (!sealed) return fw::fail("write cookies.json", sealed.error());
  std::lock_guard lock(cookie_file_mutex());
  if (auto written = write_private_file(path, sealed.value(), 0); !written)
    return fw::fail("write cookies.json", written.error());
  return {};
}

std::optional<std::string> persisted_region_host_at(const std::filesystem::path& path) {
  auto cookies = read_cookie_list(path);
  if (!cookies) return std::nullopt;
  for (const StoredCookie& cookie : *cookies) {
    if (is_china_cookie_domain(cookie.domain) && is_auth_cookie_name(cookie.name))
      return std::string(china_web_host);
  }
  return std::nullopt;
}

}  // namespace webhost::session
