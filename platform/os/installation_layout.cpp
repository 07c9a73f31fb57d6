#include "platform/os/installation_layout.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#ifndef TAMSEL_INSTALLED_SHARE_FROM_PROGRAM
#error "the build names the installed layout (cmake/install_layout.cmake)"
#endif

namespace tamsel::platform {

namespace fs = std::filesystem;

std::optional<fs::path> programFile() {
  std::error_code error;
  std::string target = fs::read_symlink("/proc/self/exe", error).string();
  if (error || target.empty()) return std::nullopt;
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.erase(target.size() - deleted.size());
  return fs::path(target);
}

std::optional<fs::path> programFolder() {
  const auto program = programFile();
  if (!program) return std::nullopt;
  return program->parent_path();
}

std::vector<fs::path> shareFolders(const fs::path& folder) {
  std::vector<fs::path> folders{(folder / TAMSEL_INSTALLED_SHARE_FROM_PROGRAM).lexically_normal(),
                                (folder / TAMSEL_BUILD_SHARE_FROM_PROGRAM).lexically_normal()};
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

std::vector<fs::path> shareFolders() {
  auto folder = programFolder();
  return folder ? shareFolders(*folder) : std::vector<fs::path>{};
}

std::optional<fs::path> installedInputMethodComponent(const fs::path& folder) {
  const auto component = (folder / TAMSEL_INSTALLED_COMPONENT_FROM_PROGRAM).lexically_normal();
  std::error_code error;
  if (!fs::is_regular_file(component, error)) return std::nullopt;
  return component;
}

std::optional<fs::path> installedInputMethodComponent() {
  auto folder = programFolder();
  return folder ? installedInputMethodComponent(*folder) : std::nullopt;
}

}  // namespace tamsel::platform
