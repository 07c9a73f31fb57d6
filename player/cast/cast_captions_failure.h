#pragma once
// On Linux: why the captions this machine makes for a UPnP renderer could not be made.
// The failures of the generated AirPlay caption rendition (its preparation, interval generator and
// composition). The rendition's own type takes it as its `Failure`.
#include <string_view>

namespace tamsel::player {

enum class AirPlayGeneratedCaptionsFailure { unavailable, resourceLimit, timedOut };

// The same text for every case.
inline std::string_view description(AirPlayGeneratedCaptionsFailure) {
  return "Generated cast captions are unavailable.";
}

}  // namespace tamsel::player
