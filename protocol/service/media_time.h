#pragma once
// Rational media times: value / timescale seconds, compared exactly as rationals (1/2 equals
// 8000/16000). Positions in a stream count from its first sample; durations use the same type.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "protocol/wire/fields.h"
#include "platform/base/check.h"

namespace tamsel::protocol {

class JSONValue;

struct MediaTime {
  static constexpr std::int32_t sampleTimescale = 16000;  // the protocol's audio rate, one tick per sample
  static constexpr std::int32_t microsecondTimescale = 1000000;

  std::int64_t value = 0;
  std::int32_t timescale = 1;  // ticks per second, always at least 1

  constexpr MediaTime() = default;
  // The caller guarantees timescale >= 1 (reading from JSON rejects anything else).
  constexpr MediaTime(std::int64_t value, std::int32_t timescale) : value(value), timescale(timescale) {
    TAMSEL_CHECK(timescale >= 1, "MediaTime: timescale must be >= 1");
  }

  static constexpr MediaTime zero() { return {0, 1}; }
  static constexpr MediaTime samples(std::int64_t n) { return {n, sampleTimescale}; }
  static constexpr MediaTime microseconds(std::int64_t n) { return {n, microsecondTimescale}; }
  static constexpr MediaTime milliseconds(std::int64_t n) { return {n, 1000}; }
  // Seconds at `timescale`, rounded to the nearest tick with halves away from zero; nothing when
  // the seconds are not finite or the ticks do not fit 64 bits.
  static std::optional<MediaTime> fromSeconds(double seconds, std::int32_t timescale);

  double seconds() const { return static_cast<double>(value) / static_cast<double>(timescale); }
  // The same time at another timescale (>= 1), rounded to the nearest tick, halves away from
  // zero; nothing when the result does not fit 64 bits (possible for an extreme peer value).
  std::optional<MediaTime> converted(std::int32_t to) const;
  // value/timescale, e.g. 16000/16000
  std::string description() const { return std::to_string(value) + "/" + std::to_string(timescale); }
  // Hash of the reduced fraction, so that equal times hash equally.
  std::size_t hashValue() const;

  bool operator==(const MediaTime& other) const { return (*this <=> other) == 0; }
  std::strong_ordering operator<=>(const MediaTime& other) const;

  static constexpr auto fields() {
    return std::tuple{field("value", &MediaTime::value), field("timescale", &MediaTime::timescale)};
  }
  // Fails on a timescale of 0 or less.
  static MediaTime fromJSON(const JSONValue& json);
};

// From start to end (exclusive where the record says so); end is never before start.
struct MediaTimeRange {
  MediaTime start;
  MediaTime end;

  constexpr MediaTimeRange() = default;
  // The caller guarantees that end is not before start.
  MediaTimeRange(MediaTime start, MediaTime end) : start(start), end(end) {
    TAMSEL_CHECK(!(end < start), "MediaTimeRange: end before start");
  }

  std::size_t hashValue() const;
  bool operator==(const MediaTimeRange&) const = default;

  static constexpr auto fields() {
    return std::tuple{field("start", &MediaTimeRange::start), field("end", &MediaTimeRange::end)};
  }
  // Fails when end is before start.
  static MediaTimeRange fromJSON(const JSONValue& json);
};

}  // namespace tamsel::protocol

template <>
struct std::hash<tamsel::protocol::MediaTime> {
  std::size_t operator()(const tamsel::protocol::MediaTime& time) const { return time.hashValue(); }
};
template <>
struct std::hash<tamsel::protocol::MediaTimeRange> {
  std::size_t operator()(const tamsel::protocol::MediaTimeRange& range) const { return range.hashValue(); }
};
