#include "player/playback/media_time.h"

#include <limits>
#include <numeric>

#include "player/playback/stream_parameters.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace tamsel::player {

namespace {

__extension__ using Wide = __int128;

constexpr std::int64_t maxScale = std::numeric_limits<std::int32_t>::max();

// a · b / c (c > 0) rounded half away from zero, none when the result leaves 64 bits.
std::optional<std::int64_t> rescale(std::int64_t a, std::int64_t b, std::int64_t c) {
  const Wide product = static_cast<Wide>(a) * b;
  // |a·b|/c + 1/2, truncated: halves go away from zero.
  Wide r = (2 * (product < 0 ? -product : product) + c) / (2 * static_cast<Wide>(c));
  if (product < 0) r = -r;
  if (r > std::numeric_limits<std::int64_t>::max() || r < std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

// A common scale of two: their least common multiple when it fits, else the larger.
std::int32_t commonScale(std::int64_t a, std::int64_t b) {
  const std::int64_t l = std::lcm(a, b);
  return static_cast<std::int32_t>(l <= maxScale ? l : std::max(a, b));
}

}  // namespace

std::optional<MediaTime> MediaTime::converted(std::int32_t scale) const {
  if (scale < 1) return std::nullopt;
  const auto value = rescale(this->value, scale, timescale);
  if (!value) return std::nullopt;
  return MediaTime{*value, scale};
}

std::optional<MediaTime> MediaTime::plus(std::int64_t ticks, std::int32_t scale) const {
  if (scale < 1) return std::nullopt;
  const std::int32_t common = commonScale(timescale, scale);
  const auto mine = converted(common);
  const auto theirs = MediaTime{ticks, scale}.converted(common);
  std::int64_t sum = 0;
  if (!mine || !theirs || __builtin_add_overflow(mine->value, theirs->value, &sum)) return std::nullopt;
  return MediaTime{sum, common};
}

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const {
  // Cross-multiplied in 128 bits: exact for every pair of 64-bit values and 32-bit scales.
  const Wide mine = static_cast<Wide>(value) * other.timescale;
  const Wide theirs = static_cast<Wide>(other.value) * timescale;
  return mine <=> theirs;
}

std::optional<MediaTime> streamTime(const StreamParameters& stream, std::int64_t timestamp) {
  const TimeBase base = stream.timeBase();
  if (timestamp == AV_NOPTS_VALUE || base.den < 1 || base.num < 0) return std::nullopt;
  std::int64_t ticks = 0;
  if (__builtin_mul_overflow(timestamp, std::int64_t{base.num}, &ticks)) return std::nullopt;
  return MediaTime{ticks, base.den}.plus(-stream.startTime(), 1'000'000);
}

}  // namespace tamsel::player
