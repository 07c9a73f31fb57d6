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
    // A link (O_NOFOLLOW), a socket, a file we may not read: in our folder, and no suite.
    if (error == ELOOP) return std::unexpected(SuiteFileProblem{Kind::unreadable, path_.string() + ": a link, not a file"});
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

std::expected<void, std::string> SuiteFile::replace(const DefaultsDictionary& values) const {
  // writeFileAtomically's temporary files are named ".<name>.<n>.tmp", which removeLeftovers clears.
  auto written = writeFileAtomically(path_, encodeDefaultsFile(values), 0600);
  if (!written) return std::unexpected(written.error().description());
  return {};
}

std::expected<void, std::string> SuiteFile::keepAside() const {
  const auto aside = path_.string() + ".bad";
  if (::rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT) return std::unexpected(failure("rename", path_, errno));
  return {};
}

void SuiteFile::removeLeftovers() const { removeTemporariesBeside(path_); }

std::expected<SuiteFile::Lock, std::string> SuiteFile::lock() const { return FileLock::acquire(FileLock::besides(path_)); }

}  // namespace tamsel::platform
