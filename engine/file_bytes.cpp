#include "engine/file_bytes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsel::engine {
namespace {

std::unexpected<FileReadError> failure(const std::filesystem::path& path, int error) {
  return std::unexpected(FileReadError{path, std::error_code(error, std::generic_category())});
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileReadError> readFileBytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return failure(path, error);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return failure(path, EISDIR);
  }
  std::vector<std::uint8_t> bytes;
  if (S_ISREG(info.st_mode)) bytes.reserve(static_cast<std::size_t>(info.st_size));
  // Read to the end rather than trusting the size: the file may grow or be a pipe.
  std::uint8_t block[65536];
  for (;;) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return failure(path, error);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  ::close(fd);
  return bytes;
}

}  // namespace tamsel::engine
