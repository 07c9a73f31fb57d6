#include "engine/captions/mlx_library.h"

#include "mx/core/system_info.h"

namespace tamsel::engine {

const std::optional<std::string>& MLXLibrary::coreVersion() {
  static const CachedVersion version([]() -> std::optional<std::string> {
    std::string text = mx::version();
    if (text.empty()) return std::nullopt;
    return text;
  });
  return version.value();
}

}  // namespace tamsel::engine
