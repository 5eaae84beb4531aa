/*
 * Counts writes to one file from its folder's inotify events: the constructor opens a non-blocking
 * descriptor, count() drains what has queued and adds it to a running total, and the destructor
 * closes the descriptor.
 */
#include "tests/desktop/file_writes.h"

#include <sys/inotify.h>
#include <unistd.h>


namespace desktop {

FileWrites::FileWrites(const std::filesystem::path& file) : name_(file.filename().string()) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  if (inotify_add_watch(fd_, file.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileWrites::~FileWrites() {
  if (fd_ >= 0) ::close(fd_);
}

int FileWrites::count() {
  if (fd_ < 0) return writes_;
  alignas(inotify_event) char buffer[16 * 1024];
  while (true) {
    const ssize_t length = ::read(fd_, buffer, sizeof buffer);
    if (length <= 0) break;
    // One read can return several events, each a header followed by len bytes of name.
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name_ == event->name) ++writes_;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return writes_;
}

}  // namespace desktop
