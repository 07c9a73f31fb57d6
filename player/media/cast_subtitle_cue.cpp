#include "player/media/cast_subtitle_cue.h"

#include <cmath>

namespace tamsel::player {

std::string_view caseName(AirPlaySubtitleFailure failure) {
  switch (failure) {
    case AirPlaySubtitleFailure::invalidDuration: return "invalidDuration";
    case AirPlaySubtitleFailure::invalidSegmentDuration: return "invalidSegmentDuration";
    case AirPlaySubtitleFailure::invalidIndex: return "invalidIndex";
    case AirPlaySubtitleFailure::invalidCue: return "invalidCue";
    case AirPlaySubtitleFailure::resourceLimit: return "resourceLimit";
  }
  return "";
}

std::expected<AirPlaySubtitleCue, AirPlaySubtitleFailure> AirPlaySubtitleCue::make(double start, double end,
                                                                                   std::string text) {
  if (!std::isfinite(start) || !std::isfinite(end)) return std::unexpected(AirPlaySubtitleFailure::invalidCue);
  if (!(start >= 0 && start < end && end <= longestTime)) return std::unexpected(AirPlaySubtitleFailure::invalidCue);
  if (text.size() > longestText) return std::unexpected(AirPlaySubtitleFailure::resourceLimit);
  return AirPlaySubtitleCue(start, end, std::move(text));
}

}  // namespace tamsel::player
