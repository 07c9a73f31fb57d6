#include "engine/vad/streaming_drafter.h"

namespace tamsel::engine {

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
