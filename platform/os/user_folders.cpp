#include "platform/os/user_folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/private_files.h"

namespace tamsel::platform {
namespace {

std::string errnoText(int error) { return std::strerror(error); }

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> homeFolder() {
  if (auto home = absoluteVariable("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

// The XDG base folder named by `variable`, else `fallback` under the home folder.
std::expected<std::filesystem::path, FolderError> tamselFolderIn(const char* variable, const char* fallback) {
  std::optional<std::filesystem::path> base = absoluteVariable(variable);
  if (!base) {
    auto home = homeFolder();
    if (!home) return std::unexpected(FolderError{std::string("no ") + variable + " and no home folder"});
    base = *home / fallback;
  }
  return ensurePrivateFolder(*base / "tamsel");
}

}  // namespace

std::expected<std::filesystem::path, FolderError> ensurePrivateFolder(const std::filesystem::path& folder) {
  const std::filesystem::path target = folder.lexically_normal();
  // Make each missing folder on the way; existing ones (such as /run/user/1000) are left as they are
  // and checked below.
  if (auto made = makePrivateFolder(target, ExistingFolder::keep); !made && made.error().code != std::errc::not_a_directory) {
    return std::unexpected(FolderError{"make folder " + made.error().path.string() + ": " + made.error().code.message()});
  }
  struct stat info{};
  if (lstat(target.c_str(), &info) != 0) {
    return std::unexpected(FolderError{"check folder " + target.string() + ": " + errnoText(errno)});
  }
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
    return std::unexpected(FolderError{"check folder " + target.string() + ": not a folder"});
  }
  if (info.st_uid != geteuid()) {
    return std::unexpected(FolderError{"check folder " + target.string() + ": owned by another user"});
  }
  if ((info.st_mode & 077) != 0) {
    return std::unexpected(FolderError{"check folder " + target.string() + ": open to group or others"});
  }
  return target;
}

std::expected<std::filesystem::path, FolderError> userRuntimeFolder() {
  auto base = absoluteVariable("XDG_RUNTIME_DIR");
  if (!base) return std::unexpected(FolderError{"no XDG_RUNTIME_DIR"});
  return ensurePrivateFolder(*base / "tamsel");
}

std::expected<std::filesystem::path, FolderError> userStateFolder() {
  return tamselFolderIn("XDG_STATE_HOME", ".local/state");
}

std::expected<std::filesystem::path, FolderError> userConfigFolder() {
  return tamselFolderIn("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, FolderError> userDataFolder() {
  return tamselFolderIn("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, FolderError> userCacheFolder() {
  return tamselFolderIn("XDG_CACHE_HOME", ".cache");
}

}  // namespace tamsel::platform
