#pragma once
// The shared input-level meter while input monitoring is on: the last level, peak and loudness the
// runtime reported and the displayed reading, with listeners (the meter views) told of every
// change. One instance lives as long as the application state; not tracked by its change signal.
// Main thread.
#include <cstdint>
#include <functional>
#include <map>

#include "platform/base/listeners.h"
#include "app/capture/meter_ballistics.h"
#include "platform/os/clock.h"

namespace tamsel::app {

class InputLevel {
 public:
  explicit InputLevel(platform::Clock& clock) : clock_(clock) {}

  float level() const { return level_; }
  float peak() const { return peak_; }
  float loudness() const { return loudness_; }
  const capture::MeterBallistics::Reading& reading() const { return reading_; }

  // Stores the values, advances the ballistics to now and tells every listener once.
  void record(float level, float peak, float loudness);
  // Back to silence (fresh ballistics, silent reading); tells every listener once.
  void reset();

  // Listeners are called in the order of their tokens.
  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t token) { listeners_.remove(token); }

 private:
  void notify();

  platform::Clock& clock_;
  float level_ = 0;
  float peak_ = 0;
  float loudness_ = -70;
  capture::MeterBallistics::Reading reading_ = capture::MeterBallistics::silent;
  capture::MeterBallistics ballistics_;
  platform::Listeners<> listeners_;
};

}  // namespace tamsel::app
