#include "player/cast/hls_frame_rate.h"

#include <charconv>
#include <cmath>

namespace tamsel::player {

std::expected<std::string, LocalAirPlayRepackagerFailure> LocalAirPlayHLSMetadata::frameRate(std::int32_t numerator,
                                                                                           std::int32_t denominator) {
  const auto unavailable =
      std::unexpected(LocalAirPlayRepackagerFailure::of(LocalAirPlayRepackagerFailure::Kind::unavailableFrameRate));
  if (numerator < 1 || denominator < 1) return unavailable;
  const double rate = static_cast<double>(numerator) / static_cast<double>(denominator);
  if (!std::isfinite(rate) || rate <= 0) return unavailable;
  char digits[64];
  // to_chars is the C locale's "%.3f" whatever the process locale is.
  const auto written = std::to_chars(digits, digits + sizeof digits, rate, std::chars_format::fixed, 3);
  if (written.ec != std::errc()) return unavailable;
  double back = 0;
  if (std::from_chars(digits, written.ptr, back).ec != std::errc() || !std::isfinite(back) || back <= 0) {
    return unavailable;
  }
  return std::string(digits, written.ptr);
}

}  // namespace tamsel::player
