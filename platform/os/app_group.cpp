#include "platform/os/app_group.h"

#include <string>

namespace tamsel::platform {

std::expected<std::filesystem::path, FolderError> appGroupContainer(std::string_view group) {
  if (group.empty() || group == "." || group == ".." || group.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::unexpected(FolderError{"app group \"" + std::string(group) + "\" is not a folder name"});
  }
  auto data = userDataFolder();
  if (!data) return std::unexpected(data.error());
  return ensurePrivateFolder(*data / std::string(group));
}

}  // namespace tamsel::platform
