#pragma once
// FileTranscription::MediaTime: the exact time of file transcription (scheduler cursors, window
// bounds, word times, everything a checkpoint stores), a rational number of seconds so that times cut
// from 16 kHz samples, the millisecond cursor and the aligner add and compare without drift.
// MediaTimeRange is a start with a non-negative duration. Both are distinct from the service
// protocol's protocol::MediaTime, and the two never convert into each other.
//
// Values are stored as given ((1500, 1000) stays (1500, 1000)); equality, ordering and hashing are by
// rational value. Arithmetic is exact in 128 bits and returns lowest terms; a result that does not fit
// (numerator beyond 64 bits, reduced timescale beyond 2^31 - 1) is a caller error and stops the
// program with a diagnostic: the engine's own timescales (1000, 16000, 1000000) never get there.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "platform/base/check.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {
class JSONValue;
}

namespace tamsel::engine::FileTranscription {

struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 1000000;  // units per second, always at least 1

  // MediaTime::zero().
  constexpr MediaTime() = default;
  // The caller passes a timescale of at least 1.
  constexpr MediaTime(std::int64_t value, std::int32_t timescale) : value(value), timescale(timescale) {
    TAMSEL_CHECK(timescale >= 1, "FileTranscription::MediaTime: timescale must be at least 1");
  }

  // 0 on timescale 1 000 000 (not 1).
  static constexpr MediaTime zero() { return {0, 1000000}; }
  // seconds x timescale rounded to the nearest unit, halves away from zero (2.5 s at 1 is 3, -2.5 s is
  // -3). The rounded product must be finite and fit 64 bits.
  static MediaTime fromSeconds(double seconds, std::int32_t timescale);

  double seconds() const { return static_cast<double>(value) / static_cast<double>(timescale); }
  // The same instant on timescale `to` (at least 1), rounded to the nearest unit, halves away from
  // zero; unchanged when `to` is the current timescale. (2/3 s at 1000 is 667, -1/2000 s is -1.)
  MediaTime converted(std::int32_t to) const;
  // The exact product time x by / over (over at least 1), in lowest terms.
  MediaTime scaled(std::int64_t by, std::int64_t over) const;
  // Lowest terms; zero is (0, 1).
  MediaTime canonicalized() const;

  friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
  friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
  bool operator==(const MediaTime& other) const { return (*this <=> other) == 0; }
  std::strong_ordering operator<=>(const MediaTime& other) const;
  // Of the canonical numerator, then the canonical denominator.
  std::size_t hashValue() const;

  // "value/timescale", for messages.
  std::string description() const { return std::to_string(value) + "/" + std::to_string(timescale); }

  static constexpr auto fields() {
    return std::tuple{protocol::field("value", &MediaTime::value), protocol::field("timescale", &MediaTime::timescale)};
  }
  // Fails at `timescale` with "MediaTime timescale must be positive, found <n>" when it is below 1.
  static MediaTime fromJSON(const protocol::JSONValue& json);
};

// A start and a non-negative duration; the end is computed.
struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;

  constexpr MediaTimeRange() = default;
  // The caller passes a duration whose value is not negative.
  constexpr MediaTimeRange(MediaTime start, MediaTime duration) : start(start), duration(duration) {
    TAMSEL_CHECK(duration.value >= 0, "FileTranscription::MediaTimeRange: duration must not be negative");
  }

  // start + duration, exact, in lowest terms.
  MediaTime end() const { return start + duration; }
  // Half-open: start <= t < end.
  bool contains(const MediaTime& t) const;
  // start < other.end and other.start < end: ranges that only touch do not intersect.
  bool intersects(const MediaTimeRange& other) const;
  // Whether t lies before the end, compared exactly even where start + duration would not fit
  // (ranges read from a stored checkpoint may hold any values).
  bool endsAfter(const MediaTime& t) const;

  bool operator==(const MediaTimeRange&) const = default;
  std::size_t hashValue() const;

  static constexpr auto fields() {
    return std::tuple{protocol::field("start", &MediaTimeRange::start),
                      protocol::field("duration", &MediaTimeRange::duration)};
  }
  // Reads and checks both times, then fails at `duration` with "MediaTimeRange duration must be
  // non-negative, found <value>" when its value is negative.
  static MediaTimeRange fromJSON(const protocol::JSONValue& json);
};

}  // namespace tamsel::engine::FileTranscription

template <>
struct std::hash<tamsel::engine::FileTranscription::MediaTime> {
  std::size_t operator()(const tamsel::engine::FileTranscription::MediaTime& time) const { return time.hashValue(); }
};
template <>
struct std::hash<tamsel::engine::FileTranscription::MediaTimeRange> {
  std::size_t operator()(const tamsel::engine::FileTranscription::MediaTimeRange& range) const {
    return range.hashValue();
  }
};
