#pragma once
// On Linux: a title cut into the WebVTT caption segments and playlist this machine serves to a UPnP renderer.
// AirPlaySubtitleSegmentPlan: a title's duration cut into fixed-length WebVTT subtitle segments
// (whole milliseconds), with the subtitle media playlist, the segment names it lists and the
// WebVTT document of one segment. Every document maps LOCAL 0 to MPEGTS 0, so cue times are the
// title's presentation times from zero: right only for an origin whose timeline starts at zero
// (origin_zero_anchor.h checks that). Pure values; any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "player/media/cast_subtitle_cue.h"

namespace tamsel::player {

class AirPlaySubtitleSegmentPlan {
 public:
  using Failure = AirPlaySubtitleFailure;
  struct Interval {
    double lower = 0;  // included
    double upper = 0;  // excluded
    bool operator==(const Interval&) const = default;
  };

  // invalidDuration (not in (0, 604800] s), invalidSegmentDuration (not in [0.001, 3600] s),
  // resourceLimit (more than 100000 segments). Both are rounded up to the millisecond.
  static std::expected<AirPlaySubtitleSegmentPlan, Failure> make(double duration, double segmentDuration);

  double duration() const { return static_cast<double>(durationMilliseconds_) / 1000; }
  double segmentDuration() const { return static_cast<double>(segmentMilliseconds_) / 1000; }
  std::int64_t segmentCount() const { return segmentCount_; }
  std::int64_t durationMilliseconds() const { return durationMilliseconds_; }
  std::int64_t segmentMilliseconds() const { return segmentMilliseconds_; }

  std::expected<Interval, Failure> interval(std::int64_t index) const;
  std::expected<std::string, Failure> playlist() const;
  // The index of one of this plan's "subtitle-N.vtt" names.
  std::optional<std::int64_t> segmentIndex(std::string_view name) const;
  // Cues in any order, also outside the segment; those overlapping it are written unclipped
  // (only their end is cut at the title's end).
  std::expected<std::string, Failure> webVTT(std::int64_t index, std::span<const AirPlaySubtitleCue> cues) const;

 private:
  AirPlaySubtitleSegmentPlan(std::int64_t durationMilliseconds, std::int64_t segmentMilliseconds, std::int64_t count)
      : durationMilliseconds_(durationMilliseconds), segmentMilliseconds_(segmentMilliseconds), segmentCount_(count) {}
  std::int64_t durationMilliseconds_;
  std::int64_t segmentMilliseconds_;
  std::int64_t segmentCount_;
};

// The WebVTT cue payload of a text: CR LF and CR become LF, & < > become entities, other controls
// and the line and paragraph separators become spaces, and a blank line gets a zero width space.
std::string webVTTPayload(std::string_view text);
// Non-negative milliseconds as HH:MM:SS.mmm (hours never truncated).
std::string webVTTTimestamp(std::int64_t milliseconds);

}  // namespace tamsel::player
