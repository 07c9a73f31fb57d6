#include "engine/file_transcription/media_time.h"

#include <cmath>
#include <limits>
#include <utility>

#include "engine/file_transcription/record_hash.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::engine::FileTranscription {
namespace {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

constexpr Int128 kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr Int128 kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr UInt128 kInt32Max = std::numeric_limits<std::int32_t>::max();

UInt128 gcd(UInt128 a, UInt128 b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

UInt128 magnitude(Int128 value) { return value < 0 ? UInt128(0) - UInt128(value) : UInt128(value); }

// The canonical time of numerator / denominator (denominator at least 1).
MediaTime canonicalTime(Int128 numerator, UInt128 denominator) {
  if (numerator == 0) return {0, 1};
  const UInt128 divisor = gcd(magnitude(numerator), denominator);
  const Int128 reducedNumerator = numerator / Int128(divisor);
  const UInt128 reducedDenominator = denominator / divisor;
  TAMSEL_CHECK(reducedNumerator >= kInt64Min && reducedNumerator <= kInt64Max && reducedDenominator <= kInt32Max,
               "FileTranscription::MediaTime: exact result does not fit a 64-bit value over a 32-bit timescale");
  return {static_cast<std::int64_t>(reducedNumerator), static_cast<std::int32_t>(reducedDenominator)};
}

MediaTime sumOf(const MediaTime& a, const MediaTime& b, int sign) {
  const auto p = static_cast<UInt128>(a.timescale);
  const auto q = static_cast<UInt128>(b.timescale);
  const UInt128 g = gcd(p, q);
  // 63 + 31 bits per product: the sum cannot leave 128 bits.
  const Int128 numerator = Int128(a.value) * Int128(q / g) + sign * (Int128(b.value) * Int128(p / g));
  return canonicalTime(numerator, p * (q / g));
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
  TAMSEL_CHECK(timescale >= 1, "FileTranscription::MediaTime::fromSeconds: timescale must be at least 1");
  const double units = std::round(seconds * static_cast<double>(timescale));  // halves away from zero
  // -2^63 is exact as a double and fits; 2^63 does not.
  TAMSEL_CHECK(std::isfinite(units) && units >= -9223372036854775808.0 && units < 9223372036854775808.0,
               "FileTranscription::MediaTime::fromSeconds: seconds do not fit 64 bits at this timescale");
  return {static_cast<std::int64_t>(units), timescale};
}

MediaTime MediaTime::converted(std::int32_t to) const {
  TAMSEL_CHECK(to >= 1, "FileTranscription::MediaTime::converted: timescale must be at least 1");
  if (to == timescale) return *this;
  const auto from = static_cast<UInt128>(timescale);
  const UInt128 g = gcd(from, static_cast<UInt128>(to));
  const UInt128 m = static_cast<UInt128>(to) / g;
  const UInt128 d = from / g;
  const UInt128 product = magnitude(value) * m;  // below 2^94
  UInt128 quotient = product / d;
  if (2 * (product % d) >= d) ++quotient;
  const Int128 result = value < 0 ? -Int128(quotient) : Int128(quotient);
  TAMSEL_CHECK(result >= kInt64Min && result <= kInt64Max,
               "FileTranscription::MediaTime::converted: the time does not fit 64 bits at this timescale");
  return {static_cast<std::int64_t>(result), to};
}

MediaTime MediaTime::scaled(std::int64_t by, std::int64_t over) const {
  TAMSEL_CHECK(over >= 1, "FileTranscription::MediaTime::scaled: divisor must be at least 1");
  // 63 + 63 bits and 63 + 31 bits: neither product leaves 128 bits.
  return canonicalTime(Int128(value) * by, UInt128(over) * UInt128(timescale));
}

MediaTime MediaTime::canonicalized() const { return canonicalTime(value, static_cast<UInt128>(timescale)); }

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return sumOf(a, b, 1); }
MediaTime operator-(const MediaTime& a, const MediaTime& b) { return sumOf(a, b, -1); }

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const {
  const Int128 left = Int128(value) * other.timescale;  // 63 + 31 bits
  const Int128 right = Int128(other.value) * timescale;
  return left <=> right;
}

std::size_t MediaTime::hashValue() const {
  const MediaTime canonical = canonicalized();
  return hashCombine(std::hash<std::int64_t>{}(canonical.value),
                     std::hash<std::int64_t>{}(static_cast<std::int64_t>(canonical.timescale)));
}

MediaTime MediaTime::fromJSON(const protocol::JSONValue& json) {
  const auto value = json.get<std::int64_t>("value");
  const auto timescale = json.get<std::int32_t>("timescale");
  if (timescale < 1) {
    json.at("timescale").fail(protocol::DecodeError::Kind::dataCorrupted,
                              "MediaTime timescale must be positive, found " + std::to_string(timescale));
  }
  return {value, timescale};
}

bool MediaTimeRange::contains(const MediaTime& t) const { return start <= t && endsAfter(t); }

bool MediaTimeRange::intersects(const MediaTimeRange& other) const {
  return endsAfter(other.start) && other.endsAfter(start);
}

bool MediaTimeRange::endsAfter(const MediaTime& t) const {
  // t.value / T < s / P + d / Q  <=>  t.value * P * Q < (s * Q + d * P) * T, with P, Q, T positive.
  // The widest term is 63 + 31 + 31 bits, the right side 95 + 31: both stay within 127 bits.
  const Int128 p = start.timescale;
  const Int128 q = duration.timescale;
  const Int128 left = Int128(t.value) * p * q;
  const Int128 right = (Int128(start.value) * q + Int128(duration.value) * p) * t.timescale;
  return left < right;
}

std::size_t MediaTimeRange::hashValue() const { return hashCombine(start.hashValue(), duration.hashValue()); }

MediaTimeRange MediaTimeRange::fromJSON(const protocol::JSONValue& json) {
  const auto start = json.get<MediaTime>("start");
  const auto duration = json.get<MediaTime>("duration");
  if (duration.value < 0) {
    json.at("duration").fail(protocol::DecodeError::Kind::dataCorrupted,
                             "MediaTimeRange duration must be non-negative, found " + std::to_string(duration.value));
  }
  return {start, duration};
}

}  // namespace tamsel::engine::FileTranscription
