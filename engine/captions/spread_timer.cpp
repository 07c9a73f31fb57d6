#include "engine/captions/cue_builder.h"
#include "engine/captions/word_timer.h"

namespace tamsel::engine {

std::vector<TimedWord> SpreadTimer::words(std::string_view text, std::span<const float> samples, double offset) {
  return CueBuilder::spreadWords(text, offset, offset + static_cast<double>(samples.size()) / 16000.0);
}

}  // namespace tamsel::engine
