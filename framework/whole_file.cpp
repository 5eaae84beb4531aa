#include "framework/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace fw {
namespace {

// "{name}.tmp.{pid}.{n}" beside the file: a name no other save of this
// process uses at the same time.
std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  static std::atomic<unsigned> next{0};
  std::filesystem::path temp = path;
  temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(next.fetch_add(1));
  return temp;
}

// Opens a new temporary file; a name left behind by an earlier process with
// the same id is skipped.
int create_temp_file(const std::filesystem::path& path, std::filesystem::path& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = temp_path_for(path);
    // 0666 under the umask, as a new file is created.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

// The file a save replaces: a link's target, so a settings file linked from
// elsewhere stays linked.
std::filesystem::path replaced_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  std::filesystem::path target = std::filesystem::canonical(path, error);
  return error ? path : target;
}

// Best effort: the rename reaches the disk with the folder's entry.
void sync_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Writes a whole temporary copy beside the file, syncs it and renames it over
// the file: a crash or a full disk halfway leaves the old file as it was.
// An existing file's permissions carry over to its replacement.
}  // namespace

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                        std::string_view step, std::optional<unsigned> mode) {
  const std::filesystem::path target = replaced_file(path);
  std::filesystem::path temp;
  const int fd = create_temp_file(target, temp);
  if (fd < 0) return errno_error(step, errno);

  int error = 0;
  struct stat old_file {};
  if (mode) {
    if (::fchmod(fd, static_cast<mode_t>(*mode)) != 0) error = errno;
  } else if (::stat(target.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode) &&
             ::fchmod(fd, old_file.st_mode & 07777) != 0) {
    error = errno;
  }
  if (error == 0) error = write_all(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return errno_error(step, error);
  }
  sync_folder(target);
  return {};
}

}  // namespace fw
