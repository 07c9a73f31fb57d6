#pragma once
// On Linux: merges the two caption lanes into the one WebVTT track this machine serves to a UPnP renderer.
// The composition of the generated AirPlay rendition's two caption lanes for one interval: one
// list of cues in time order that never overlap, each showing every line active during its span
// (the secondary lane's above the primary's, within a lane earlier cues above later ones), spans
// of identical text merged. Cue times are the input cues' own, never clipped to the interval. A
// pure function, bounded for any input (cues, text bytes, event times, output).
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "player/cast/cast_captions_failure.h"
#include "player/cast/webvtt_segment_plan.h"

namespace tamsel::player {

using CastCompositionError = std::variant<AirPlayGeneratedCaptionsFailure, AirPlaySubtitleFailure>;

// resourceLimit for an empty or invalid interval and past each limit; the cue's own error for a
// span it refuses (a joined text over 16384 bytes).
std::expected<std::vector<AirPlaySubtitleCue>, CastCompositionError> composeAirPlayCaptions(
    std::span<const AirPlaySubtitleCue> primary, std::span<const AirPlaySubtitleCue> secondary,
    AirPlaySubtitleSegmentPlan::Interval interval);

}  // namespace tamsel::player
