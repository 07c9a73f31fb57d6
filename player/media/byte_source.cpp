#include "player/media/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tamsel::player {
namespace {

constexpr std::string_view kNames[] = {"playback", "captions", "thumbnails", "probe", "other"};

ByteSourceError lastError(std::string source) {
  const int code = errno;
  return ByteSourceError{code > 0 ? code : EIO, std::move(source)};
}

}  // namespace

std::string_view name(ByteReader reader) { return kNames[static_cast<std::size_t>(reader)]; }

std::optional<ByteReader> parseByteReader(std::string_view text) {
  for (const ByteReader reader : kAllByteReaders) {
    if (name(reader) == text) return reader;
  }
  return std::nullopt;
}

std::string ByteSourceError::description() const {
  return source + ": " + (detail.empty() ? std::string(std::strerror(code)) : detail);
}

std::expected<FileByteSource, ByteSourceError> FileByteSource::open(const std::filesystem::path& path) {
  const std::string label = path.filename().string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(lastError(label));
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    auto error = lastError(label);
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  std::string identity = std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
                         std::to_string(static_cast<unsigned long long>(status.st_ino)) + ":" +
                         std::to_string(static_cast<long long>(status.st_size)) + ":" +
                         std::to_string(static_cast<long long>(status.st_mtim.tv_sec)) + ":" +
                         std::to_string(static_cast<long long>(status.st_mtim.tv_nsec));
  return FileByteSource(path, fd, status.st_size, std::move(identity));
}

FileByteSource::FileByteSource(std::filesystem::path path, int fd, std::int64_t size, std::string identity)
    : path_(std::move(path)), fd_(fd), size_(size), localResumeIdentity_(std::move(identity)) {}

FileByteSource::FileByteSource(FileByteSource&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      localResumeIdentity_(std::move(other.localResumeIdentity_)) {}

FileByteSource::~FileByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileByteSource::name() const { return path_.filename().string(); }

std::expected<std::size_t, ByteSourceError> FileByteSource::read(std::int64_t offset, std::span<std::byte> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(lastError(name()));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

DataByteSource::DataByteSource(std::string name, std::vector<std::byte> data)
    : name_(std::move(name)), data_(std::move(data)) {}

std::expected<std::size_t, ByteSourceError> DataByteSource::read(std::int64_t offset, std::span<std::byte> into) {
  if (offset < 0 || offset >= static_cast<std::int64_t>(data_.size())) return 0;
  const std::size_t count = std::min(data_.size() - static_cast<std::size_t>(offset), into.size());
  std::copy_n(data_.begin() + offset, count, into.begin());
  return count;
}

}  // namespace tamsel::player
