#include "platform/base/private_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsel::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<FileError> privateFailure(std::string step, const fs::path& path, int error) {
  return std::unexpected(FileError{std::move(step), path, std::error_code(error, std::generic_category())});
}

}  // namespace

std::expected<void, FileError> narrowToPrivate(const fs::path& path) {
  // Through a descriptor opened without following a link: a link at the path (the user's own
  // choice, or one planted there) is left as it is and narrows nothing elsewhere.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return {};
    return privateFailure("narrow", path, errno);
  }
  struct stat info{};
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if ((info.st_mode & 077) != 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    if (::fchmod(fd, info.st_mode & 0700) != 0) error = errno;
  }
  ::close(fd);
  if (error != 0) return privateFailure("narrow", path, error);
  return {};
}

std::expected<void, FileError> makePrivateFolder(const fs::path& folder, ExistingFolder existing) {
  if (folder.empty()) return {};
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(at, ignored))) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), privateFolderMode) != 0 && errno != EEXIST) return privateFailure("mkdir", *it, errno);
  }
  if (existing == ExistingFolder::keep) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return privateFailure("mkdir", folder, error ? error.value() : ENOTDIR);
    return {};
  }
  return narrowToPrivate(folder);
}

std::expected<void, FileError> writePrivateFile(const fs::path& path, std::string_view contents) {
  return writeFileAtomically(path, contents, privateFileMode);
}

std::expected<std::vector<std::uint8_t>, FileError> readPrivateFileBytes(const fs::path& path, std::size_t limit) {
  if (auto narrowed = narrowToPrivate(path); !narrowed) return std::unexpected(narrowed.error());
  return readFileBytes(path, limit, FileLinks::refuse);
}

std::expected<std::string, FileError> readPrivateFileText(const fs::path& path, std::size_t limit) {
  if (auto narrowed = narrowToPrivate(path); !narrowed) return std::unexpected(narrowed.error());
  return readFileText(path, limit, FileLinks::refuse);
}

}  // namespace tamsel::platform
