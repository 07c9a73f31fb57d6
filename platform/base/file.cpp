#include "platform/base/file.h"
#include "platform/base/file_move.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <utility>

namespace tamsel::platform {
namespace {

std::unexpected<FileError> failure(std::string step, const std::filesystem::path& path, int error) {
  return std::unexpected(FileError{std::move(step), path, std::error_code(error, std::generic_category())});
}

// Closes the descriptor on every path.
struct Descriptor {
  int fd;
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string typeName(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a plain file";
}

std::string sizeWords(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

template <class Bytes>
std::expected<Bytes, FileError> readOpen(int fd, const std::filesystem::path& path, std::size_t limit) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure("read", path, errno);
  if (!S_ISREG(info.st_mode)) {
    auto refused = failure("read", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    refused.error().detail = "not a regular file but " + typeName(info.st_mode) + "; refused";
    return refused;
  }
  const auto tooLarge = [&] {
    auto refused = failure("read", path, EFBIG);
    refused.error().detail = "larger than the " + sizeWords(limit) + " such a file may hold; refused";
    return refused;
  };
  if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > limit) return tooLarge();
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char block[65536];
  for (;;) {
    // One byte past the limit at most, so a file growing under the reader is caught, not cut.
    const std::size_t room = limit - std::min(limit, bytes.size()) + 1;
    const ssize_t got = ::read(fd, block, std::min(sizeof block, room));
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure("read", path, errno);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), block, block + got);
    if (bytes.size() > limit) return tooLarge();
  }
  return bytes;
}

template <class Bytes>
std::expected<Bytes, FileError> readWhole(const std::filesystem::path& path, std::size_t limit, FileLinks links) {
  // Non-blocking so that a FIFO with no writer cannot stall the open; the type is checked next.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == FileLinks::refuse ? O_NOFOLLOW : 0);
  Descriptor file(::open(path.c_str(), flags));
  if (file.fd < 0) {
    const int error = errno;
    auto failed = failure("read", path, error);
    if (error == ELOOP && links == FileLinks::refuse) failed.error().detail = "a symbolic link; refused";
    // A socket (or a device with nothing behind it) cannot be opened at all: named as the others are.
    struct stat info {};
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      failed.error().detail = "not a regular file but " + typeName(info.st_mode) + "; refused";
    return failed;
  }
  return readOpen<Bytes>(file.fd, path, limit);
}

bool writeAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Makes a rename in `folder` survive a crash.
std::expected<void, FileError> syncFolder(const std::filesystem::path& folder) {
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd < 0 || ::fsync(directory.fd) != 0) return failure("sync", folder, errno);
  return {};
}

}  // namespace

std::string FileError::words() const {
  std::string said = detail.empty() ? code.message() : detail;
  std::error_code ignored;
  if (code == std::errc::file_too_large)
    if (const auto size = std::filesystem::file_size(path, ignored); !ignored) said = std::to_string(size) + " bytes, " + said;
  return said;
}

std::expected<std::vector<std::uint8_t>, FileError> readFileBytes(const std::filesystem::path& path, std::size_t limit,
                                                                  FileLinks links) {
  return readWhole<std::vector<std::uint8_t>>(path, limit, links);
}

std::expected<std::string, FileError> readFileText(const std::filesystem::path& path, std::size_t limit, FileLinks links) {
  return readWhole<std::string>(path, limit, links);
}

std::expected<std::string, FileError> readOpenFileText(int fd, const std::filesystem::path& path, std::size_t limit) {
  return readOpen<std::string>(fd, path, limit);
}

std::expected<MappedFile, FileError> MappedFile::open(const std::filesystem::path& path) {
  // Non-blocking so that a FIFO or device in place of the file cannot stall the open.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) return failure("open", path, errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return failure("stat", path, errno);
  if (!S_ISREG(info.st_mode)) return failure("open", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0) return MappedFile(nullptr, 0);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (mapped == MAP_FAILED) return failure("map", path, errno);
  return MappedFile(static_cast<const std::uint8_t*>(mapped), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                                   unsigned mode) {
  const auto folder = folderOf(path);
  const auto temporary = temporaryPathBeside(path);
  {
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file.fd < 0) return failure("write", temporary, errno);
    if (!writeAll(file.fd, contents) || ::fsync(file.fd) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return failure("write", temporary, error);
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failure("rename", path, error);
  }
  return syncFolder(folder);
}

std::filesystem::path temporaryPathBeside(const std::filesystem::path& path) {
  std::random_device entropy;
  const std::uint64_t suffix = (std::uint64_t{entropy()} << 32) | entropy();
  return folderOf(path) / ("." + path.filename().string() + "." + std::to_string(suffix) + ".tmp");
}

void removeTemporariesBeside(const std::filesystem::path& path) {
  const std::string prefix = "." + path.filename().string() + ".";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folderOf(path), ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".tmp")) std::filesystem::remove(entry.path(), ignored);
  }
}

std::expected<void, FileError> moveFileIntoPlace(const std::filesystem::path& temporary,
                                                 const std::filesystem::path& path, Placement placement) {
  {
    Descriptor file(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.fd < 0 || ::fsync(file.fd) != 0) return failure("sync", temporary, errno);
  }
  const int moved = placement == Placement::exclusive
                        ? ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
                        : ::rename(temporary.c_str(), path.c_str());
  if (moved != 0) return failure("rename", path, errno);
  return syncFolder(folderOf(path));
}

std::expected<std::filesystem::path, FileError> setAsideNumbered(const std::filesystem::path& path) {
  for (int n = 1; n < 1000; ++n) {
    const std::filesystem::path aside = path.string() + (n == 1 ? "" : "." + std::to_string(n)) + ".bad";
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return failure("rename", path, errno);
  }
  return std::unexpected(FileError{.step = "rename", .path = path, .detail = "999 files set aside already"});
}

}  // namespace tamsel::platform
