#include "engine/vad/streaming_drafter.h"

namespace tamsel::engine {

std::expected<std::optional<StreamingDrafter>, StreamingDrafterError> StreamingDrafter::load(
    const std::filesystem::path& pack) {
  std::error_code error;
  if (!std::filesystem::exists(pack / modelFile, error) || !std::filesystem::exists(pack / "merges.txt", error))
    return std::nullopt;
  auto model = Brannet::load(pack / modelFile, mx::bfloat16);
  if (!model) return std::unexpected(StreamingDrafterError{model.error()});
  auto bpe = ByteLevelBPE::load(pack);
  if (!bpe) return std::unexpected(StreamingDrafterError{bpe.error()});
  return StreamingDrafter(std::move(*model), std::move(*bpe));
}

StreamingDrafter::Step StreamingDrafter::advance(std::span<const float> samples, std::optional<std::string> language) {
  if (!stream || streamLanguage != language) {
    reset();
    stream = Stream{};
    streamLanguage = std::move(language);
  }
  stream->samples += static_cast<std::int64_t>(samples.size());
  return Step{};
}

std::optional<std::string> StreamingDrafter::code(std::string_view) const { return std::nullopt; }

void StreamingDrafter::reset() {
  stream.reset();
  cpuDecoder.reset();
  streamLanguage.reset();
  lastWords = 0;
  beforeSlide.clear();
}

}  // namespace tamsel::engine
