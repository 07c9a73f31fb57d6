#include "engine/resources/resource_roots.h"

#include "platform/os/installation_layout.h"

namespace tamsel::engine {

std::vector<std::filesystem::path> resourceRoots() {
  const auto folder = platform::programFolder();
  if (!folder) return {};
  auto roots = platform::shareFolders(*folder);
  roots.push_back(*folder);
  return roots;
}

}  // namespace tamsel::engine
