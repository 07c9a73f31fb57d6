#pragma once
// The speech in a recorded clip (16 kHz mono): its per-frame voice-activity scores, where the
// speech lies, the selection a new take starts with, and what is wrong with a chosen selection.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/vad/clip_issue.h"

namespace tamsel::engine {

// A half-open range of sample indices [lower, upper).
struct SampleRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  std::int64_t count() const { return upper - lower; }
  bool operator==(const SampleRange&) const = default;
};

struct ClipSpeech {
  static constexpr int frameSamples = 256;
  static constexpr float voicedScore = 0.5f;   // widens a span's ends
  static constexpr float strongScore = 0.8f;   // frames that count as speech
  static constexpr int minStrongFrames = 10;
  static constexpr int maxWidenFrames = 18;
  static constexpr std::int64_t paddingSamples = 4864;  // zeros around the clip while scoring: 19 frames
  static constexpr std::int64_t preRollSamples = 2400;
  static constexpr std::int64_t postRollSamples = 4000;
  static constexpr std::int64_t edgeSamples = 256;       // slack of the cut and edge issues
  static constexpr std::int64_t minSelectionSamples = 4800;

  // Scores of the clip's frames 0 … ⌈count/256⌉ − 1 (a last partial frame is completed by the
  // padding), from a fresh tracker fed the clip between paddingSamples zeros on each side.
  std::vector<float> scores;
  std::int64_t sampleCount = 0;

  // Nothing when no voice-activity tracker can be made.
  static std::optional<ClipSpeech> analyze(std::span<const float> samples);

  // From the first strong frame to the end of the last one, each end widened over at most 18
  // further frames scoring voicedScore or more, the end capped at sampleCount; nothing with fewer
  // than minStrongFrames strong frames.
  std::optional<SampleRange> speechSpan() const;
  // The span with preRollSamples before and postRollSamples after, clamped to the clip.
  std::optional<SampleRange> suggestedSelection() const;
  // noSpeech when at most 9 frames inside the selection are strong; otherwise the cut and edge
  // issues against the speech span; and tooShort whenever the selection is under 4800 samples.
  std::vector<ClipIssue> issues(SampleRange selection) const;
};

}  // namespace tamsel::engine
