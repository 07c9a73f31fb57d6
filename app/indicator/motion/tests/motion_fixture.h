#pragma once
// Small helpers of the motion model's tests.
#include <gtest/gtest.h>

#include "app/indicator/motion/dictation_indicator_motion.h"

namespace tamsel::app::indicator::testing {

using Motion = DictationIndicatorMotion;
using Phase = DictationIndicatorPhase;
using Levels = DictationIndicatorFrequencyLevels;
using Dismissal = DictationIndicatorDismissal;

constexpr double frameStep = 1.0 / 60;

inline Motion model(Phase phase = Phase::listening(), bool reduceMotion = false, std::uint64_t seed = 7) {
  return Motion(phase, Levels::zero(), seed, reduceMotion);
}

inline void stepFor(Motion& motion, int steps, double dt = frameStep) {
  for (int i = 0; i < steps; ++i) motion.step(dt);
}

// Steps until the model leaves `mode` (at most `limit` steps); the count of steps taken.
inline int stepsIn(Motion& motion, Motion::Mode mode, double dt = frameStep, int limit = 1000) {
  int steps = 0;
  while (motion.mode() == mode && steps < limit) {
    motion.step(dt);
    ++steps;
  }
  return steps;
}

inline double distance(Motion::Point3 a, Motion::Point3 b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

}  // namespace tamsel::app::indicator::testing
