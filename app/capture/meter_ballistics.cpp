#include "app/capture/meter_ballistics.h"

#include <algorithm>
#include <cmath>

namespace tamsel::app::capture {

namespace {

using namespace std::chrono_literals;
constexpr auto holdTime = std::chrono::duration_cast<MeterBallistics::Date::duration>(1500ms);
constexpr auto clipTime = std::chrono::duration_cast<MeterBallistics::Date::duration>(2s);

}  // namespace

MeterBallistics::Reading MeterBallistics::advance(Date to, float loudness, float samplePeak) {
  double release = 0;
  if (last_) {
    const double gap = std::chrono::duration<double>(to - *last_).count();
    release = gap < 0.25 ? 10.0 * std::max(gap, 0.0) : 2.5;
  }
  last_ = to;

  const double current = loudness;
  if (current >= holdLoudness_) {
    holdLoudness_ = current;
    holdUntil_ = to + holdTime;
  } else if (to > holdUntil_) {
    holdLoudness_ = std::max(holdLoudness_ - release, current);
  }
  if (samplePeak >= peak_ || to > peakUntil_) {
    peak_ = samplePeak;
    peakUntil_ = to + holdTime;
  }
  if (samplePeak >= 0.891f) clipUntil_ = to + clipTime;

  const double peakDb = peak_ > 0 ? 20.0 * std::log10(static_cast<double>(peak_)) : -std::numeric_limits<double>::infinity();
  return {current, holdLoudness_, peakDb, to < clipUntil_};
}

}  // namespace tamsel::app::capture
