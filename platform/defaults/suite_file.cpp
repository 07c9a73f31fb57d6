#include "platform/defaults/suite_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/defaults/defaults_coding.h"

namespace tamsel::platform {
namespace {

std::string failure(std::string_view step, const std::filesystem::path& path, int error) {
  return std::string(step) + " " + path.string() + ": " + std::strerror(error);
}

struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

std::string temporaryPrefix(const std::filesystem::path& path) { return "." + path.filename().string() + "."; }

// A temporary file beside `path`, written and fsynced, renamed over it, then the folder fsynced so
// that the rename survives a crash.
std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                                     mode_t mode) {
  const auto folder = path.parent_path();
  std::random_device entropy;  // two writers never share a temporary file
  const auto temporary = folder / (temporaryPrefix(path) + std::to_string(entropy()) + ".tmp");
  {
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (file.fd < 0) return std::unexpected(failure("write", temporary, errno));
    if (!writeAll(file.fd, contents) || ::fsync(file.fd) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return std::unexpected(failure("write", temporary, error));
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(failure("rename", path, error));
  }
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd < 0 || ::fsync(directory.fd) != 0) return std::unexpected(failure("sync", folder, errno));
  return {};
}

}  // namespace

SuiteFile::SuiteFile(std::filesystem::path path) : path_(std::move(path)) {}

std::expected<std::optional<DefaultsDictionary>, SuiteFileProblem> SuiteFile::read() const {
  using Kind = SuiteFileProblem::Kind;
  Descriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.fd < 0) {
    if (errno == ENOENT) return std::optional<DefaultsDictionary>();
    return std::unexpected(SuiteFileProblem{Kind::unusable, failure("open", path_, errno)});
  }
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(SuiteFileProblem{Kind::unusable, failure("stat", path_, errno)});
  if (!S_ISREG(info.st_mode)) return std::unexpected(SuiteFileProblem{Kind::unusable, path_.string() + ": not a file"});
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(SuiteFileProblem{Kind::unusable, path_.string() + ": owned by another user"});
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(SuiteFileProblem{Kind::unusable, failure("read", path_, errno)});
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  auto values = decodeDefaultsFile(text);
  if (!values) return std::unexpected(SuiteFileProblem{Kind::malformed, path_.string() + ": " + values.error()});
  return std::optional<DefaultsDictionary>(std::move(*values));
}

std::expected<void, std::string> SuiteFile::replace(const DefaultsDictionary& values) const {
  return writeFileAtomically(path_, encodeDefaultsFile(values), 0600);
}

std::expected<void, std::string> SuiteFile::keepAside() const {
  const auto aside = path_.string() + ".bad";
  if (::rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT) return std::unexpected(failure("rename", path_, errno));
  return {};
}

void SuiteFile::removeLeftovers() const {
  const std::string prefix = temporaryPrefix(path_);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path_.parent_path(), ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".tmp")) std::filesystem::remove(entry.path(), ignored);
  }
}

SuiteFile::Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

std::expected<SuiteFile::Lock, std::string> SuiteFile::lock() const {
  const auto lockPath = path_.parent_path() / ("." + path_.filename().string() + ".lock");
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(failure("open", lockPath, errno));
  Lock held(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(failure("lock", lockPath, errno));
  }
  return held;
}

}  // namespace tamsel::platform
