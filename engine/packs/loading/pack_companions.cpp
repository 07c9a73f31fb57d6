#include "engine/packs/loading/pack_companions.h"

#include <system_error>

namespace tamsel::engine::MLXPack {

std::expected<Companions, PackError> companions(const std::filesystem::path& dir, const std::string& timingHead) {
  Companions found;
  const auto headFile = dir / timingHead;
  std::error_code error;
  if (std::filesystem::exists(headFile, error)) {
    auto head = TimingHead::load(headFile);
    if (!head) return std::unexpected(ServiceError{head.error().description()});
    found.timingHead = std::move(*head);
  }
  auto drafter = StreamingDrafter::load(dir);
  if (!drafter) return std::unexpected(ServiceError{drafter.error().description()});
  found.drafter = std::move(*drafter);
  return found;
}

}  // namespace tamsel::engine::MLXPack
