#pragma once
// FileLock: an exclusive advisory lock (flock) on a lock file, which the writers of one shared file
// in every process take around their read-merge-replace. Held while the object lives; released when
// it goes or its process dies, so a killed writer never leaves the file locked.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace tamsel::platform {

class FileLock {
 public:
  // Blocks until this process holds the lock of `lockFile` (made 0600 when missing, never through a
  // link). The error names the step and the file: "lock /…/.replica.json.lock: …".
  static std::expected<FileLock, std::string> acquire(const std::filesystem::path& lockFile);
  // The lock file beside `file`: ".<name>.lock" in the same folder.
  static std::filesystem::path besides(const std::filesystem::path& file);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tamsel::platform
