#pragma once
// The live transcript reveal: one animator per dictation route morphs the marked text shown in the
// client towards each new hypothesis, a few atomic steps per tick, at a speed that follows the
// arrival rate of text, and hands finalized text over as real text at sentence boundaries (or, for
// long runs, at clause or word boundaries). Positions and lengths count UTF-16 units of the
// transcript; the caller supplies the clock (tick(now)) and the diff's random draw.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ime-model/text/text_diff.h"

namespace tamsel::ime_model {

struct TranscriptTuning {
  double morphCharsPerSec = 45;       // steady steps per second when not adaptive; ≥ 120.5 takes all at once
  bool revealAdaptive = true;         // the speed follows the arrival rate of text
  double revealRateWindowSec = 1.5;   // span of the arrival-rate samples
  double revealBufferSec = 1.0;       // seconds of arriving text kept in reserve
  double revealCatchupGain = 3.0;     // gain per second on the backlog beyond that reserve
  double glideCharsPerSec = 30;       // growth of the thin span in UTF-16 units per second; ≥ 120.5 jumps
  bool uniformThin = true;            // the whole marked text counts as thin
  double commitMinIntervalSec = 2.0;  // least time between two commits
  std::int64_t commitMaxPendingChars = 200;  // finalized units committed at a clause or word without a sentence end

  // The defaults keeping one recogniser pulse of text in reserve.
  static TranscriptTuning matched(double pulseSeconds);
  bool operator==(const TranscriptTuning&) const = default;
};

// The recogniser's pulse: encoder frames of 10 ms.
namespace TamselPulse {
inline constexpr int defaultFrames = 32;
constexpr double seconds(int frames) { return frames / 100.0; }
inline constexpr double defaultSeconds = 0.32;
}  // namespace TamselPulse

enum class TranscriptPhase { dictating, finalizing };

struct TranscriptFrame {
  std::optional<std::string> realTextToInsert;  // insert as committed text before showing the marked text
  std::string markedText;                       // the animated, uncommitted part
  std::int64_t thinLen = 0;                     // leading UTF-16 units drawn in the settled style
  TranscriptPhase phase = TranscriptPhase::dictating;
  bool needsRender = false;  // the marked text or its thin span changed
  bool settled = false;      // caught up and nothing waits: the caller may stop ticking
  bool operator==(const TranscriptFrame&) const = default;
};

class LiveTranscriptAnimator {
 public:
  explicit LiveTranscriptAnimator(TranscriptTuning tuning = {},
                                  TextDiff::RandomIndex random = TextDiff::systemRandomIndex());

  void setTuning(const TranscriptTuning& tuning) { tuning_ = tuning; }
  // Activates an inactive animator with the empty state, then sets the phase.
  void setPhase(TranscriptPhase phase);
  // A budget of 0 shows the next change at once; finalizedLen never decreases while active.
  void updateTranscript(const std::string& text, std::int64_t finalizedLen, std::uint32_t budgetMs);
  // Re-seeds for a transcript whose first committedLen units are already in the document.
  void resume(const std::string& text, std::int64_t finalizedLen, std::int64_t committedLen);
  // Inactive with the empty state; tuning and phase stay.
  void reset();

  bool isActive() const { return active_; }
  std::optional<TranscriptPhase> currentPhase() const;
  const std::string& transcript() const { return transcript_; }
  std::string displayedText() const;
  std::int64_t committedLen() const { return committed_; }
  // The transcript from the committed length, without trailing sentence punctuation.
  std::string pendingTail() const;
  // The display jumps to the current target.
  void revealAll();

  struct Uncommitted {
    std::string text;
    bool matchesCommitted = true;  // the final text begins with what is already in the document
  };
  Uncommitted uncommitted(const std::string& finalText) const;

  // The current display, without advancing.
  TranscriptFrame currentFrame() const;
  // Advances to now (seconds, monotonic); absent while inactive.
  std::optional<TranscriptFrame> tick(double now);

 private:
  struct RateSample {
    double t = 0;
    std::int64_t len = 0;
  };

  void enterEmptyState();
  std::u16string tailFrom(std::int64_t committed) const;
  double stepSpeed(double now, std::int64_t pending, std::int64_t revealed);
  bool morphOneStep(const TextDiff::Tokens& target);
  std::optional<std::int64_t> commitPoint(std::int64_t end) const;

  TranscriptTuning tuning_;
  TextDiff::RandomIndex random_;
  TranscriptPhase phase_ = TranscriptPhase::dictating;
  bool active_ = false;
  std::string transcript_;
  std::u16string transcript16_;  // the same text in UTF-16, where every position lives
  std::int64_t finalizedLen_ = 0;
  std::int64_t committed_ = 0;
  TextDiff::Tokens frame_;
  double morphCarry_ = 0;
  std::vector<RateSample> rateSamples_;
  double lastTickTime_ = 0;
  std::int64_t lastThinLen_ = -1;
  double thinShown_ = 0;
  bool snap_ = false;
  double lastCommitTime_ = 0;
  std::optional<std::int64_t> typing_;
};

}  // namespace tamsel::ime_model
