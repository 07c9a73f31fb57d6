#include "engine/packs/install/transfer_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tamsel::engine::MLXPackStore {

namespace {

Error fileError(const char* step, const std::filesystem::path& path) {
  return platform::FileError{step, path, {errno, std::generic_category()}};
}

}  // namespace

std::expected<void, Error> TransferFile::createEmpty(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(Failure::artifact(path.string() + ": cannot create"));
  ::close(fd);
  return {};
}

std::expected<void, Error> TransferFile::open(const std::filesystem::path& path, int64_t length) {
  close();
  path_ = path;
  if (auto made = createEmpty(path); !made) return made;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return std::unexpected(fileError("open", path));
  if (::ftruncate(fd_, length) != 0) return std::unexpected(fileError("truncate", path));
  if (::lseek(fd_, 0, SEEK_END) < 0) return std::unexpected(fileError("seek", path));
  return {};
}

std::expected<void, Error> TransferFile::append(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fileError("write", path_));
    }
    bytes = bytes.subspan(size_t(wrote));
  }
  return {};
}

void TransferFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tamsel::engine::MLXPackStore
