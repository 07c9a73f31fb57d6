#pragma once
// The small values the indicator's motion model takes from its owner: the phase of the dictation,
// the way it ended, the live band levels and the drawing style.
#include <cmath>
#include <string>

namespace tamsel::app::indicator {

struct DictationIndicatorPhase {
  enum class Kind { listening, markedText, finalizing };
  Kind kind = Kind::listening;
  bool submitPending = false;  // finalizing only
  bool operator==(const DictationIndicatorPhase&) const = default;

  static DictationIndicatorPhase listening() { return {}; }
  static DictationIndicatorPhase markedText() { return {Kind::markedText, false}; }
  static DictationIndicatorPhase finalizing(bool submitPending) { return {Kind::finalizing, submitPending}; }
  bool isFinalizing() const { return kind == Kind::finalizing; }
  // "listening", "markedText", "finalizing(submitPending: true)".
  std::string text() const;
};

enum class DictationIndicatorDismissal { completed, cancelled, failed };
const char* name(DictationIndicatorDismissal dismissal);

// Band levels of the live audio, each nominally 0…1.
struct DictationIndicatorFrequencyLevels {
  float low = 0;
  float mid = 0;
  float high = 0;
  bool operator==(const DictationIndicatorFrequencyLevels&) const = default;

  static DictationIndicatorFrequencyLevels zero() { return {}; }
  bool isZero() const { return low == 0 && mid == 0 && high == 0; }
  // Non-finite components become 0, finite ones are clamped to [0, 1].
  DictationIndicatorFrequencyLevels sanitized() const;
};

enum class DictationIndicatorStyle { strokes };
inline const char* name(DictationIndicatorStyle) { return "strokes"; }

}  // namespace tamsel::app::indicator
