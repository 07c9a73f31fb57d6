#include "player/playback/player_resources.h"

#include <cstdio>
#include <cstdlib>

#include "engine/resources/resource_roots.h"

namespace tamsel::player {

std::filesystem::path playerResourcesIn(const std::vector<std::filesystem::path>& roots) {
  for (const auto& root : roots) {
    std::error_code error;
    if (std::filesystem::is_directory(root / "TamselPlayer", error)) return root / "TamselPlayer";
  }
  std::fputs("unable to find bundle named TamselPlayer_TamselPlayer\n", stderr);
  std::abort();
}

const std::filesystem::path& playerResources() {
  static const std::filesystem::path found = playerResourcesIn(engine::resourceRoots());
  return found;
}

}  // namespace tamsel::player
