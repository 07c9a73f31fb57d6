#pragma once
// WordTimer: gives the display units of a segment's text their times in the segment's audio (mono
// float at 16 kHz; `offset` is the first sample's time in seconds, returned times are absolute). At
// most one word per display unit, in text order; an empty result means no timing. Timers hold no
// mutable state and run on the caller's thread.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/captions/cue.h"

namespace tamsel::engine {

class WordTimer {
 public:
  virtual ~WordTimer() = default;
  // A short label of the timer for reports.
  virtual std::string name() const = 0;
  virtual std::vector<TimedWord> words(std::string_view text, std::span<const float> samples, double offset) = 0;
};

// Spreads the units over the segment by character count: needs no model, its times are estimates.
class SpreadTimer final : public WordTimer {
 public:
  std::string name() const override { return "spread over the segment"; }
  std::vector<TimedWord> words(std::string_view text, std::span<const float> samples, double offset) override;
};

}  // namespace tamsel::engine
