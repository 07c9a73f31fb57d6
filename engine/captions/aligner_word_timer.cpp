#include "engine/captions/aligner_word_timer.h"

#include "engine/captions/cue_builder.h"
#include "engine/offline/media_log.h"

namespace tamsel::engine {

std::string AlignerWordTimer::name() const {
  std::string label(ForcedAligner::modelID);
  label += aligner_->bits() ? " " + std::to_string(*aligner_->bits()) + "-bit" : std::string(" bf16");
  if (aligner_->mapped()) label += " (pack)";
  return label;
}

std::vector<TimedWord> AlignerWordTimer::words(std::string_view text, std::span<const float> samples, double offset) {
  std::vector<AlignedWord> aligned;
  if (!ForcedAligner::words(text).empty()) {
    auto trace = aligner_->trace(samples, text);
    if (!trace) {
      mediaLog("aligner failed: " + trace.error().description());
      return {};
    }
    aligned = std::move(trace->items);
  }
  return CueBuilder::words(text, aligned, offset);
}

}  // namespace tamsel::engine
