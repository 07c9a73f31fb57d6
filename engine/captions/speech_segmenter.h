#pragma once
// SpeechSegmenter: cuts a 16 kHz mono stream into speech segments for the segment captioner. Audio is
// fed in chunks of any size and scored per 256-sample frame by a voice-activity tracker; runs of
// frames at or above the threshold become regions, short gaps inside them are closed, short blips
// dropped, neighbouring regions joined up to the longest segment, over-long speech cut at its
// quietest frame, and every segment padded and handed out once, as soon as it can no longer change.
// Segments come out in order, never overlap, never end past the audio fed. One run, one thread.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/captions/caption_records.h"
#include "engine/vad/voice_activity_tracker.h"

namespace tamsel::engine {

class SpeechSegmenter {
 public:
  using Config = SpeechSegmenterConfig;
  // A half-open range of frames.
  struct Frames {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const Frames&) const = default;
  };

  // A segmenter over the default frame scorer; nothing when that scorer cannot be made.
  static std::optional<SpeechSegmenter> make(int64_t origin, const Config& config);
  // Over a given tracker (tests script its scores); only its scores and sample count are read.
  SpeechSegmenter(int64_t origin, const Config& config, VoiceActivityTracker tracker);

  // Scores the samples and answers the segments that became final, in time order (often none).
  std::vector<SpeechSegment> feed(std::span<const float> samples);
  // Every remaining segment; once, after the last feed.
  std::vector<SpeechSegment> finish() { return collect(true); }
  // Where speech not yet handed out begins, if any.
  std::optional<int64_t> openSpeechStart() const;

  const std::vector<float>& scores() const { return tracker_.scores(); }
  const Config& config() const { return config_; }

  // The speech regions of scores[from, to): runs at or above the threshold, gaps of at most closeGap
  // frames closed, regions under minSpeech dropped unless one ends at `to` while not final.
  std::vector<Frames> speechRegions(std::span<const float> scores, int64_t from, int64_t to, bool final) const;

  // round(seconds × 62.5), halves away from zero.
  static int64_t frames(double seconds);
  // seconds × 16 000, truncated.
  static int64_t samples(double seconds);

 private:
  std::vector<SpeechSegment> collect(bool final);

  Config config_;
  int64_t origin_;
  VoiceActivityTracker tracker_;
  int64_t cursor_ = 0;  // first frame of the next search
  int64_t lastEnd_;     // end sample of the last segment handed out
};

}  // namespace tamsel::engine
