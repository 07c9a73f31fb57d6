#include "player/playback/time_pitch.h"

namespace tamsel::player {

std::string_view rawText(TimePitch pitch) {
  switch (pitch) {
    case TimePitch::spectral: return "spectral";
    case TimePitch::timeDomain: return "timeDomain";
    case TimePitch::varispeed: return "varispeed";
  }
  return "spectral";
}

TimePitch timePitchFrom(const std::optional<std::string_view>& stored) {
  for (const TimePitch pitch : timePitchOptions)
    if (stored && *stored == rawText(pitch)) return pitch;
  return TimePitch::spectral;
}

}  // namespace tamsel::player
