#include "platform/os/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamsel::platform {

std::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& lockFile) {
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("open " + lockFile.string() + ": " + std::strerror(errno));
  FileLock held(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected("lock " + lockFile.string() + ": " + std::strerror(errno));
  }
  return held;
}

std::filesystem::path FileLock::besides(const std::filesystem::path& file) {
  return file.parent_path() / ("." + file.filename().string() + ".lock");
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

}  // namespace tamsel::platform
