#include "engine/resources/resource_roots.h"

#include <system_error>

namespace tamsel::engine {

std::vector<std::filesystem::path> resourceRoots() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const auto folder = program.parent_path();
  return {(folder / ".." / "share" / "tamsel").lexically_normal(), folder};
}

}  // namespace tamsel::engine
