#include "player/playback/time_pitch.h"

#include "platform/defaults/user_defaults.h"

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

TimePitch storedTimePitch(const platform::UserDefaults& defaults) {
  const auto stored = defaults.stringForKey(timePitchKey);
  return timePitchFrom(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
}

}  // namespace tamsel::player
