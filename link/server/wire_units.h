#pragma once
// The unit rules of the engine's records on the wire: seconds as MediaTime at 1000000 ticks (halves
// away from zero; a non-finite or oversized value as 0) and counts clamped into 32 bits.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "protocol/service/media_time.h"

namespace tamsel::link {

inline protocol::MediaTime wireTime(double seconds) {
  return protocol::MediaTime::fromSeconds(seconds, protocol::MediaTime::microsecondTimescale)
      .value_or(protocol::MediaTime::microseconds(0));
}

inline std::uint32_t wireCount(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace tamsel::link
