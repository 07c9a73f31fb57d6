#include "link/jobs/path_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <bit>
#include <cerrno>
#include <cstring>
#include <span>

#include "platform/audio_file/media_decoder.h"
#include "platform/os/unique_fd.h"

namespace tamsel::link {
namespace {

static_assert(std::endian::native == std::endian::little, "audio.f32 is little-endian, as this machine");

PathAudioError fileError(std::string_view step, const std::filesystem::path& path, int code) {
  return {PathAudioError::Kind::file, path.string(), std::string(step) + " " + path.string() + ": " + std::strerror(code)};
}

bool writeAll(int fd, const void* data, std::size_t size) {
  auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

std::string PathAudioError::description() const {
  switch (kind) {
    case Kind::notAbsolute: return path + " is not an absolute path";
    case Kind::unreadable: return "Tamsel cannot read " + path + ": " + reason;
    case Kind::noAudio: return path + " has no audio track";
    case Kind::readerFailed: return "Decoding " + path + " failed: " + reason;
    case Kind::file: return reason;
  }
  return reason;
}

namespace PathAudio {

std::expected<void, PathAudioError> check(const std::string& path) {
  if (!path.starts_with('/')) return std::unexpected(PathAudioError{PathAudioError::Kind::notAbsolute, path, ""});
  if (::access(path.c_str(), R_OK) != 0) {
    return std::unexpected(
        PathAudioError{PathAudioError::Kind::unreadable, path, "no such file, or not readable by Tamsel"});
  }
  return {};
}

std::expected<std::int64_t, PathAudioError> decode(const std::string& path, const std::filesystem::path& destination) {
  if (auto checked = check(path); !checked) return std::unexpected(checked.error());
  const std::filesystem::path partial = destination.string() + ".partial";
  ::unlink(partial.c_str());  // a killed decode's leftover
  int out = -1;  // closed below on every path
  // The partial file is opened at the first decoded buffer, after the file proved to be media.
  auto sink = [&](std::span<const float> samples) -> std::expected<void, std::string> {
    if (out < 0) {
      out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (out < 0) return std::unexpected("create " + partial.string() + ": " + std::strerror(errno));
    }
    if (!writeAll(out, samples.data(), samples.size_bytes())) {
      return std::unexpected("write " + partial.string() + ": " + std::strerror(errno));
    }
    return {};
  };
  auto decoded = platform::decodeMono16k(path, sink);
  const bool opened = out >= 0;
  const int closed = opened ? ::close(out) : 0;
  if (!decoded || closed != 0) {
    const int code = errno;
    if (opened) ::unlink(partial.c_str());
    if (decoded) return std::unexpected(fileError("close", partial, code));
    using Kind = platform::MediaDecodeError::Kind;
    const auto& error = decoded.error();
    const auto kind = error.kind == Kind::unreadable ? PathAudioError::Kind::unreadable
                      : error.kind == Kind::noAudio  ? PathAudioError::Kind::noAudio
                                                     : PathAudioError::Kind::readerFailed;
    return std::unexpected(PathAudioError{kind, path, error.reason});
  }
  if (!opened) {  // an audio track without a sample: an empty destination
    platform::UniqueFd empty(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (empty.get() < 0) return std::unexpected(fileError("create", partial, errno));
  }
  if (::rename(partial.c_str(), destination.c_str()) != 0) return std::unexpected(fileError("move", partial, errno));
  return *decoded;
}

std::expected<std::vector<float>, PathAudioError> read(const std::filesystem::path& file, std::int64_t from,
                                                       std::int64_t count) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(fileError("open", file, errno));
  if (from < 0 || count <= 0 || from > INT64_MAX / 4) return std::vector<float>{};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(fileError("read", file, errno));
  // Never more room than the file can fill.
  count = std::min<std::int64_t>(count, std::max<std::int64_t>(0, info.st_size / 4 - from));
  std::vector<float> samples(static_cast<std::size_t>(count));
  std::size_t bytes = 0;
  const std::size_t wanted = samples.size() * sizeof(float);
  auto* into = reinterpret_cast<char*>(samples.data());
  while (bytes < wanted) {
    const ssize_t got = ::pread(fd.get(), into + bytes, wanted - bytes, static_cast<off_t>(from * 4 + bytes));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(fileError("read", file, errno));
    if (got == 0) break;
    bytes += static_cast<std::size_t>(got);
  }
  samples.resize(bytes / sizeof(float));
  return samples;
}

}  // namespace PathAudio
}  // namespace tamsel::link
