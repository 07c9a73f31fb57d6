#pragma once
// On Linux: the FRAME-RATE text of the HLS master playlist this machine serves to a UPnP renderer.
// What the local road's master playlist says of the video beyond its codec: the FRAME-RATE text.
#include <cstdint>
#include <expected>
#include <string>

#include "player/cast/hls_repackager_failure.h"

namespace tamsel::player {

struct LocalAirPlayHLSMetadata {
  // The average frame rate with three decimals and a point ("23.976" for 24000/1001);
  // unavailableFrameRate unless both terms are at least 1 and the text reads back above 0.
  static std::expected<std::string, LocalAirPlayRepackagerFailure> frameRate(std::int32_t numerator,
                                                                             std::int32_t denominator);
};

}  // namespace tamsel::player
