#include "app/state/input_level.h"

namespace tamsel::app {

void InputLevel::record(float level, float peak, float loudness) {
  level_ = level;
  peak_ = peak;
  loudness_ = loudness;
  // The ballistics only measure spans, so the monotonic clock's instants serve as its dates.
  capture::MeterBallistics::Date now{std::chrono::duration_cast<capture::MeterBallistics::Date::duration>(
      clock_.now().time_since_epoch())};
  reading_ = ballistics_.advance(now, loudness, peak);
  notify();
}

void InputLevel::reset() {
  level_ = 0;
  peak_ = 0;
  loudness_ = -70;
  ballistics_ = capture::MeterBallistics{};
  reading_ = capture::MeterBallistics::silent;
  notify();
}

void InputLevel::notify() { listeners_.tell(); }

}  // namespace tamsel::app
