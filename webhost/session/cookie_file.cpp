/*
 * Keeps the cookie list in one protected file. Saving serialises the list, seals the text under an
 * id taken from the file's folder, writes a temporary file and renames it into place; reading
 * undoes these steps in reverse. open_cookie_file reports why a read failed as a state, while
 * read_stored_cookies gives a plain result that the shorter helpers build on. Writers share a
 * process-wide mutex for their file steps, and readers take no lock. Saving does not create the
 * folder, so create_cookie_folder has to run first where it may be missing.
 */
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
  // A write may take fewer bytes than asked, so each round continues from done. A result of zero
  // becomes EIO instead of looping without progress.
  for (std::size_t done = 0; error == 0 && done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before returning, so that the rename in write_stored_cookies does not put a name on
  // content that has yet to reach the disk.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closes on the error paths too, but an earlier error wins over the one from close.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return fw::Error{fw::errno_text(error)};
  return {};
}

fw::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  constexpr std::string_view step = "read cookies.json";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fw::errno_error(step, errno);
  std::string content;
  struct stat info {};
  int error = 0;
  // Opening a directory read-only succeeds, so the type is checked here to give a clear error
  // before any read.
  if (::fstat(fd, &info) != 0)
    error = errno;
  else if (!S_ISREG(info.st_mode))
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  // The size is only a hint for the allocation; the loop reads to the end of the file, even if its
  // length has changed since.
  if (error == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  while (error == 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error != 0) return fw::errno_error(step, error);
  return content;
}

}  // namespace

CookieFileContent open_cookie_file(const std::filesystem::path& path) {
  using State = CookieFileContent::State;
  CookieFileContent file;
  auto content = read_whole_file(path);
  if (!content) {
    // The read result carries only text, so the path is probed again for the cause. Only ENOENT
    // counts as missing; a file that exists but cannot be read, for example for lack of
    // permission, is unavailable.
    const bool missing = ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
    file.state = missing ? State::missing : State::unavailable;
    file.why = content.error();
    return file;
  }
  OpenedContent opened = open_cookie_content(content.value(), cookie_app_id(path));
  if (!opened.text) {
    // Unavailable means the content could not be judged at present; damaged means it was judged
    // and did not open.
    file.state = opened.unavailable ? State::unavailable : State::damaged;
    file.why = opened.unavailable ? "unprotect cookies.json: " + *opened.unavailable
                                  : "unprotect cookies.json: sealed under another key, or altered";
    file.keyring_locked = opened.keyring_locked;
    return file;
  }
  auto cookies = parse_cookies(*opened.text);
  if (!cookies) {
    file.state = State::damaged;
    file.why = "parse cookies.json: not a list of cookies";
    return file;
  }
  file.state = State::opened;
  file.cookies = std::move(*cookies);
  return file;
}

fw::Result<std::vector<StoredCookie>> read_stored_cookies(const std::filesystem::path& path) {
  FW_TRY_VALUE(content, read_whole_file(path));
  std::optional<std::string> text = unprotect_cookie_content(content, cookie_app_id(path));
  if (!text) return fw::fail("unprotect cookies.json", "sealed under another key, or altered");
  auto cookies = parse_cookies(*text);
  if (!cookies) return fw::fail("parse cookies.json", "not a list of cookies");
  return std::move(*cookies);
}

// The process id replaces the extension: cookies.json in process 4321 becomes cookies.tmp.4321.
// Staying in the same folder keeps the rename within one file system, and another running process
// gets a different name.
std::filesystem::path cookie_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp." + std::to_string(::getpid()));
  return temp;
}

// The name of the folder holding the file: "/data/photos/cookies.json" gives "photos". A relative
// path is made absolute first, so a bare "cookies.json" takes the working directory's name.
// Sealing and opening both use this id, so they must derive it from the same folder name.
std::string cookie_app_id(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  return absolute.parent_path().filename().string();
}

fw::Status create_cookie_folder(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  // A bare file name has no parent part, so there is nothing to create.
  if (parent.empty()) return {};
  if (auto made = make_private_folders(parent); !made) return fw::fail("mkdir", made.error());
  return {};
}

// An unreadable file and an empty list both give nothing; callers that need the reason use
// open_cookie_file.
std::optional<std::vector<StoredCookie>> load_stored_cookies(const std::filesystem::path& path) {
  auto cookies = read_stored_cookies(path);
  if (!cookies || cookies.value().empty()) return std::nullopt;
  return std::move(cookies).value();
}

fw::Status write_stored_cookies(const std::filesystem::path& path,
                                const std::vector<StoredCookie>& cookies) {
  std::filesystem::path temp = cookie_temp_path(path);
  // Serialising and sealing come before the lock and before any file is touched, so a failure in
  // either leaves the stored cookies as they were.
  FW_TRY_VALUE(text, serialize_cookies(cookies));
  FW_TRY_VALUE(sealed, protect_cookie_text(text, cookie_app_id(path)));

  std::lock_guard lock(cookie_file_mutex());
  // With O_NOFOLLOW, a symbolic link at the temporary name makes the open fail instead of
  // truncating the link's target.
  if (auto written = write_private_file(temp, sealed, O_NOFOLLOW); !written)
    return fw::fail("write tmp", written.error());
  // The rename swaps the file in one step: a reader opening the path gets the old content or the
  // new, not a half-written save.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fw::errno_error("rename", errno);
  return {};
}

// Stores a sealed empty list, which read_stored_cookies accepts as valid with no cookies. If
// sealing fails, the file is removed instead.
fw::Status reset_cookie_file(const std::filesystem::path& path) {
  auto sealed = protect_cookie_text("[]", cookie_app_id(path));
  std::lock_guard lock(cookie_file_mutex());
  if (!sealed) {
    // No file holds no sign-in either.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return fw::fail("write cookies.json", sealed.error());
  }
  if (auto written = write_private_file(path, sealed.value(), 0); !written)
    return fw::fail("write cookies.json", written.error());
  return {};
}

std::optional<std::string> persisted_region_host_at(const std::filesystem::path& path) {
  auto cookies = read_stored_cookies(path);
  if (!cookies) return std::nullopt;
  return region_host_of(cookies.value());
}

// One cookie must meet both conditions; a China domain on one and a sign-in name on another do not
// count. Without such a cookie the result is nothing, not the global host.
std::optional<std::string> region_host_of(const std::vector<StoredCookie>& cookies) {
  for (const StoredCookie& cookie : cookies) {
    if (is_china_cookie_domain(cookie.domain) && is_auth_cookie_name(cookie.name))
      return std::string(china_web_host);
  }
  return std::nullopt;
}

}  // namespace webhost::session
