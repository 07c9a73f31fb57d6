#pragma once
// Exact presentation times: a count of ticks at a time scale, the form the outputs hand to the
// renderers. "No time" is an empty optional; the scales in use (a stream's time base, a sample
// rate) keep every tick count exact where seconds as doubles would drift.
#include <compare>
#include <cstdint>
#include <optional>

namespace tamsel::player {

class StreamParameters;

struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 1;  // ticks per second, > 0

  double seconds() const { return static_cast<double>(value) / timescale; }
  // The same time at another scale, rounding half away from zero; none when it leaves 64 bits.
  std::optional<MediaTime> converted(std::int32_t scale) const;
  // This time plus ticks / scale, exact at the two scales' common multiple when that fits 32 bits,
  // else at the larger scale, rounded; none when it leaves 64 bits.
  std::optional<MediaTime> plus(std::int64_t ticks, std::int32_t scale) const;

  // Equal when the same instant, whatever the scales.
  bool operator==(const MediaTime& other) const { return (*this <=> other) == 0; }
  std::strong_ordering operator<=>(const MediaTime& other) const;
};

// A stream timestamp as a time from the container start (none for AV_NOPTS_VALUE or when it does
// not fit 64 bits).
std::optional<MediaTime> streamTime(const StreamParameters& stream, std::int64_t timestamp);

}  // namespace tamsel::player
