#pragma once
// Counts the writes of one file as the kernel reports them (inotify on its
// folder): a write in place ends with the file closed after writing, a
// replacement with a rename onto its name. Tests and benchmarks use it where
// a file must be written exactly once, or not at all.
#include <filesystem>
#include <string>

namespace desktop {

class FileWrites {
 public:
  // Watches `file`'s folder, which must exist; counting starts now.
  explicit FileWrites(const std::filesystem::path& file);
  FileWrites(const FileWrites&) = delete;
  FileWrites& operator=(const FileWrites&) = delete;
  ~FileWrites();

  bool watching() const { return fd_ >= 0; }
  // The writes since the start, including those not read yet.
  int count();

 private:
  int fd_ = -1;
  std::string name_;
  int writes_ = 0;
};

}  // namespace desktop
