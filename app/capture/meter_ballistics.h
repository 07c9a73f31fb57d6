#pragma once
// What a level meter shows of the input-level events: the current loudness, a held loudness that
// falls slowly, a held sample peak and a clip indication. Instant attack for both held values, a
// 1.5 s hold, then a loudness release of 10 dB per second in steps of at most 2.5 dB (a gap of
// 0.25 s or more counts as 0.25 s); the held peak takes the current peak once its hold ends; the
// clip indication lasts 2 s after the last sample peak at or above 0.891 (about -1 dBFS).
// Main thread only; no lock.
#include <chrono>
#include <limits>
#include <optional>

namespace tamsel::app::capture {

class MeterBallistics {
 public:
  using Date = std::chrono::system_clock::time_point;
  static constexpr Date distantPast = Date::min();

  struct Reading {
    double loudness = -70;      // LUFS, as given to the advance
    double holdLoudness = -70;  // LUFS
    double peakDb = -std::numeric_limits<double>::infinity();  // dBFS of the held peak; -inf for none
    bool clipping = false;
    bool operator==(const Reading&) const = default;
  };
  static const Reading silent;  // what a meter shows without input

  Reading advance(Date to, float loudness, float samplePeak);

 private:
  double holdLoudness_ = -70;
  Date holdUntil_ = distantPast;
  float peak_ = 0;  // linear, 1.0 = 0 dBFS
  Date peakUntil_ = distantPast;
  Date clipUntil_ = distantPast;
  std::optional<Date> last_;
};

inline constexpr MeterBallistics::Reading MeterBallistics::silent{};

}  // namespace tamsel::app::capture
