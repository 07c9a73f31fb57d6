#include "protocol/service/media_time.h"

#include <cmath>
#include <limits>
#include <utility>

#include "protocol/wire/json_coding.h"
#include "platform/base/check.h"

namespace tamsel::protocol {
namespace {

std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

bool fitsInt64(Int128 value) {
  return value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max();
}

}  // namespace

std::optional<MediaTime> MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
  TAMSEL_CHECK(timescale >= 1, "MediaTime.fromSeconds: timescale must be >= 1");
  const double ticks = std::round(seconds * static_cast<double>(timescale));
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (!std::isfinite(ticks) || ticks >= 9223372036854775808.0 || ticks < -9223372036854775808.0) return std::nullopt;
  return MediaTime{static_cast<std::int64_t>(ticks), timescale};
}

std::optional<MediaTime> MediaTime::converted(std::int32_t to) const {
  TAMSEL_CHECK(to >= 1, "MediaTime.converted: timescale must be >= 1");
  if (to == timescale) return *this;
  const Int128 product = static_cast<Int128>(value) * to;
  Int128 quotient = product / timescale;
  const Int128 remainder = product % timescale;
  const Int128 magnitude = remainder < 0 ? -remainder : remainder;
  if (2 * magnitude >= timescale) quotient += product < 0 ? -1 : 1;
  if (!fitsInt64(quotient)) return std::nullopt;
  return MediaTime{static_cast<std::int64_t>(quotient), to};
}

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const {
  // 64 by 32 bits: the products cannot overflow 128 bits.
  const Int128 left = static_cast<Int128>(value) * other.timescale;
  const Int128 right = static_cast<Int128>(other.value) * timescale;
  if (left < right) return std::strong_ordering::less;
  if (left > right) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::size_t MediaTime::hashValue() const {
  // Euclid on the magnitudes: the timescale is at least 1, so the divisor is too, and at most 2^31.
  std::uint64_t a = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::uint64_t b = static_cast<std::uint64_t>(timescale);
  while (b != 0) a = std::exchange(b, a % b);
  const auto divisor = static_cast<std::int64_t>(a < 1 ? 1 : a);
  return combine(std::hash<std::int64_t>{}(value / divisor), std::hash<std::int64_t>{}(timescale / divisor));
}

MediaTime MediaTime::fromJSON(const JSONValue& json) {
  const auto value = json.get<std::int64_t>("value");
  const auto timescale = json.get<std::int32_t>("timescale");
  if (timescale <= 0) {
    json.at("timescale").fail(DecodeError::Kind::dataCorrupted,
                              "timescale " + std::to_string(timescale) + " is not positive");
  }
  return {value, timescale};
}

std::size_t MediaTimeRange::hashValue() const { return combine(start.hashValue(), end.hashValue()); }

MediaTimeRange MediaTimeRange::fromJSON(const JSONValue& json) {
  const auto start = json.get<MediaTime>("start");
  const auto end = json.get<MediaTime>("end");
  if (end < start) {
    json.at("end").fail(DecodeError::Kind::dataCorrupted,
                        "range ends at " + end.description() + ", before " + start.description());
  }
  return {start, end};
}

}  // namespace tamsel::protocol
