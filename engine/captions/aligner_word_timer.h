#pragma once
// The forced aligner as a word timer: the display units of a segment's text paired with the aligner's
// words by position. The aligner itself lives in engine/offline; this only adapts it, running it on the
// caller's thread.
#include <memory>

#include "engine/captions/word_timer.h"
#include "engine/offline/forced_aligner.h"

namespace tamsel::engine {

class AlignerWordTimer final : public WordTimer {
 public:
  explicit AlignerWordTimer(std::shared_ptr<const ForcedAligner> aligner) : aligner_(std::move(aligner)) {}

  // "Qwen3-ForcedAligner-0.6B", then " bf16" or " <bits>-bit", then " (pack)" for a pack's aligner.
  std::string name() const override;
  // Runs no alignment for a text without aligner words. A failed alignment is logged and times nothing.
  std::vector<TimedWord> words(std::string_view text, std::span<const float> samples, double offset) override;

 private:
  std::shared_ptr<const ForcedAligner> aligner_;
};

}  // namespace tamsel::engine
