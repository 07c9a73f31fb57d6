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
    if (errno == ENOENT) return std::optional<DefaultsDictionary>();
    return std::unexpected(SuiteFileProblem{Kind::unusable, failure("open", path_, errno)});
  }
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(SuiteFileProblem{Kind::unusable, failure("stat", path_, errno)});
  if (!S_ISREG(info.st_mode)) return std::unexpected(SuiteFileProblem{Kind::unusable, path_.string() + ": not a file"});
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(SuiteFileProblem{Kind::unusable, path_.string() + ": owned by another user"});
  }
  const auto text = readOpenFileText(file.fd, path_, file_limits::document);
  if (!text) return std::unexpected(SuiteFileProblem{Kind::unusable, text.error().description()});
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
