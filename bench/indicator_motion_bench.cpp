// The indicator's motion model: one display frame's `step(elapsed:)` plus `frame` at 1/60 s, in each
// mode that moves something (arrival, listening, radial capture, exit flight).
#include <benchmark/benchmark.h>

#include "app/indicator/motion/dictation_indicator_motion.h"

namespace {

using tamsel::app::indicator::DictationIndicatorDismissal;
using tamsel::app::indicator::DictationIndicatorFrequencyLevels;
using tamsel::app::indicator::DictationIndicatorMotion;
using tamsel::app::indicator::DictationIndicatorPhase;
using Mode = DictationIndicatorMotion::Mode;

constexpr double frameStep = 1.0 / 60;

DictationIndicatorMotion inMode(Mode mode) {
  DictationIndicatorMotion motion(DictationIndicatorPhase::listening(), {0.4f, 0.7f, 0.2f}, 0x5EED, false);
  if (mode == Mode::arrival) return motion;
  while (motion.mode() == Mode::arrival) motion.step(frameStep);
  if (mode == Mode::radial) motion.updatePhase(DictationIndicatorPhase::finalizing(false));
  if (mode == Mode::exit) motion.requestDismissal(DictationIndicatorDismissal::cancelled);
  return motion;
}

// Restarts from a copy of the mode's starting model whenever the mode has ended (every 20 frames in
// arrival, 46 in exit); the copy is timed too, since pausing the timer costs more than it.
void stepAndFrame(benchmark::State& state, Mode mode) {
  const DictationIndicatorMotion start = inMode(mode);
  DictationIndicatorMotion motion = start;
  float level = 0;
  for (auto _ : state) {
    if (motion.mode() != mode) motion = start;
    level = level > 1 ? 0 : level + 0.05f;
    motion.updateFrequencyLevels({level, 1 - level, level * 0.5f});
    motion.step(frameStep);
    benchmark::DoNotOptimize(motion.frame());
  }
  state.SetLabel(std::string("us per step+frame, ") + tamsel::app::indicator::name(mode));
}

void BM_IndicatorArrival(benchmark::State& state) { stepAndFrame(state, Mode::arrival); }
void BM_IndicatorListening(benchmark::State& state) { stepAndFrame(state, Mode::listening); }
void BM_IndicatorRadial(benchmark::State& state) { stepAndFrame(state, Mode::radial); }
void BM_IndicatorExit(benchmark::State& state) { stepAndFrame(state, Mode::exit); }
BENCHMARK(BM_IndicatorArrival)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndicatorListening)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndicatorRadial)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndicatorExit)->Unit(benchmark::kMicrosecond);

}  // namespace
