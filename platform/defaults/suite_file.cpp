#include "platform/defaults/suite_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/file.h"
#include "platform/base/file_move.h"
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

}  // namespace

SuiteFile::SuiteFile(std::filesystem::path path) : path_(std::move(path)) {}

std::expected<std::optional<DefaultsDictionary>, SuiteFileProblem> SuiteFile::read() const {
  using Kind = SuiteFileProblem::Kind;
  Descriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.fd < 0) {
    const int error = errno;
    if (error == ENOENT) return std::optional<DefaultsDictionary>();
    if (error == ELOOP) return readThroughLink();
    // A socket, a file we may not read: in our folder, and no suite.
    if (error == EACCES || error == ENXIO || error == EPERM)
      return std::unexpected(SuiteFileProblem{Kind::unreadable, failure("open", path_, error)});
    return std::unexpected(SuiteFileProblem{Kind::unusable, failure("open", path_, error)});
  }
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(SuiteFileProblem{Kind::unusable, failure("stat", path_, errno)});
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(SuiteFileProblem{Kind::unusable, path_.string() + ": owned by another user"});
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(SuiteFileProblem{Kind::unreadable, path_.string() + ": not a file"});
  const auto text = readOpenFileText(file.fd, path_, file_limits::document);
  if (!text) return std::unexpected(SuiteFileProblem{Kind::unreadable, text.error().description()});
  auto values = decodeDefaultsFile(*text);
  if (!values) return std::unexpected(SuiteFileProblem{Kind::malformed, path_.string() + ": " + values.error()});
  return std::optional<DefaultsDictionary>(std::move(*values));
}

std::expected<std::optional<DefaultsDictionary>, SuiteFileProblem> SuiteFile::readThroughLink() const {
  using Kind = SuiteFileProblem::Kind;
  std::error_code error;
  const auto named = std::filesystem::read_symlink(path_, error);
  const std::string link = path_.string() + ": a link to " + (error ? std::string("a name it does not give") : named.string());
  // Not blocked by a FIFO at the far end, never a device's side effects beyond its open.
  Descriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0) {
    const int failed = errno;
    if (failed == ENOENT) return std::unexpected(SuiteFileProblem{Kind::unreadable, link + ", which is not there"});
    return std::unexpected(SuiteFileProblem{Kind::unreadable, link + ": " + std::strerror(failed)});
  }
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(SuiteFileProblem{Kind::unreadable, link + ": " + std::strerror(errno)});
  if (!S_ISREG(info.st_mode)) return std::unexpected(SuiteFileProblem{Kind::unreadable, link + ", not a file"});
  if (info.st_uid != ::geteuid())
    return std::unexpected(SuiteFileProblem{Kind::unreadable, link + ", a file of another user"});
  const auto text = readOpenFileText(file.fd, path_, file_limits::document);
  if (!text) return std::unexpected(SuiteFileProblem{Kind::unreadable, text.error().description()});
  auto values = decodeDefaultsFile(*text);
  if (!values) return std::unexpected(SuiteFileProblem{Kind::malformed, link + ": " + values.error()});
  return std::optional<DefaultsDictionary>(std::move(*values));
}

std::expected<void, std::string> SuiteFile::replace(const DefaultsDictionary& values) const {
  std::filesystem::path target = path_;
  std::error_code error;
  if (std::filesystem::is_symlink(path_, error)) {
    // Through the link: the new content goes beside its target, which it replaces; the link stays.
    target = std::filesystem::canonical(path_, error);
    if (error) return std::unexpected("follow the link " + path_.string() + ": " + error.message());
    struct stat info{};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
      return std::unexpected(path_.string() + ": the link no longer names a file of this user (" + target.string() + ")");
    removeTemporariesBeside(target);
  }
  // writeFileAtomically's temporary files are named ".<name>.<n>.tmp", which removeLeftovers clears.
  auto written = writeFileAtomically(target, encodeDefaultsFile(values), 0600);
  if (!written) return std::unexpected(written.error().description());
  return {};
}

std::expected<std::optional<std::filesystem::path>, std::string> SuiteFile::keepAside() const {
  auto aside = setAsideNumbered(path_);
  if (aside) return std::optional<std::filesystem::path>(*aside);
  if (aside.error().code == std::errc::no_such_file_or_directory) return std::optional<std::filesystem::path>();
  return std::unexpected(aside.error().description());
}

void SuiteFile::removeLeftovers() const { removeTemporariesBeside(path_); }

std::expected<SuiteFile::Lock, std::string> SuiteFile::lock() const { return FileLock::acquire(FileLock::besides(path_)); }

}  // namespace tamsel::platform
