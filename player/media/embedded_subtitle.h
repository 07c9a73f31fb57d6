#pragma once
// Plain-text subtitle cues and their timeline: the engine's embedded tracks and the session's server
// subtitles both end in these, so they live in player/media below both.
#include <expected>
#include <string>
#include <vector>

namespace tamsel::player {

enum class EmbeddedSubtitleError { unsupportedCodec, unsupportedRectangle, malformedASS, invalidTiming, textTooLarge };

struct EmbeddedSubtitleCue {
  double start = 0;  // seconds on the player's timeline
  double end = 0;
  std::string text{};  // lines joined by "\n"
  bool operator==(const EmbeddedSubtitleCue&) const = default;

  // invalidTiming unless both times are finite and start < end.
  static std::expected<EmbeddedSubtitleCue, EmbeddedSubtitleError> make(double start, double end, std::string text);
};

struct EmbeddedSubtitleTimeline {
  std::vector<EmbeddedSubtitleCue> cues;  // by start; equal starts keep their given order
  bool operator==(const EmbeddedSubtitleTimeline&) const = default;

  explicit EmbeddedSubtitleTimeline(std::vector<EmbeddedSubtitleCue> cues);
  // The cues with start ≤ time < end, in timeline order; none for a time that is not finite.
  std::vector<EmbeddedSubtitleCue> cuesAt(double time) const;
};

}  // namespace tamsel::player
