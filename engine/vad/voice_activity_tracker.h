#pragma once
// Voice-activity tracking of a 16 kHz mono stream: every complete 256-sample frame is scored by a
// frame scorer; a frame at or above the threshold is voiced; speech is confirmed once 5 of the last
// 12 frames were voiced, and stays confirmed until reset. Callers read the per-frame scores (the
// speech segmenter, voice-sample cleaning), the trailing silence (end of speech) and confirmation.
// Not safe for concurrent use: one owner at a time.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/vad/frame_scorer.h"

namespace tamsel::engine {

class VoiceActivityTracker {
 public:
  static constexpr int frameSamples = 256;
  static constexpr float defaultThreshold = 0.5f;
  static constexpr int confirmationWindowFrames = 12;
  static constexpr int confirmationVoicedFrames = 5;

  // A tracker over the default frame scorer; nothing when that scorer cannot be created.
  static std::optional<VoiceActivityTracker> make();
  // A tracker over a given scorer (tests, other scorers). Precondition: scorer is not null.
  VoiceActivityTracker(std::unique_ptr<FrameScorer> scorer, float threshold = defaultThreshold);

  // Adds samples of any count: completes and scores whole frames, keeps the rest for the next call.
  void feed(std::span<const float> samples);
  // Back to the state of a new tracker (the scorer forgets its history too).
  void reset();

  // The number of voiced frames among those whose index is at least max(since, frames − withinLast).
  std::int64_t voicedFrameCount(std::int64_t since, std::int64_t withinLast) const;
  // Whether the most recent frame was voiced; false before any frame.
  bool voicing() const;
  // Every sample fed while no frame was voiced yet, else those fed after the last voiced frame.
  std::int64_t trailingSilenceSamples() const;

  float threshold() const { return threshold_; }
  // One score (0…1) per complete frame since the start or the last reset; frame f covers samples
  // 256·f … 256·f + 255 of everything fed.
  const std::vector<float>& scores() const { return scores_; }
  // One level per scored frame: log10 of the frame's RMS (−10 for a silent frame).
  const std::vector<float>& levels() const { return levels_; }
  std::int64_t totalSamples() const { return totalSamples_; }
  bool speechConfirmed() const { return speechConfirmed_; }
  // The start sample of the earliest voiced frame of the window that confirmed speech.
  std::optional<std::int64_t> firstVoicedSample() const { return firstVoicedSample_; }
  // The sample just after the last voiced frame.
  std::optional<std::int64_t> lastVoicedSampleEnd() const { return lastVoicedSampleEnd_; }
  float highestScore() const { return highestScore_; }

 private:
  void score(std::span<const float> frame);

  std::unique_ptr<FrameScorer> scorer_;
  float threshold_;
  std::vector<float> partial;       // samples of the frame not yet complete
  std::deque<bool> recentVoicing;   // voicing of the last confirmationWindowFrames frames
  std::vector<float> scores_;
  std::vector<float> levels_;
  std::int64_t totalSamples_ = 0;
  bool speechConfirmed_ = false;
  std::optional<std::int64_t> firstVoicedSample_;
  std::optional<std::int64_t> lastVoicedSampleEnd_;
  float highestScore_ = 0.0f;
};

}  // namespace tamsel::engine
