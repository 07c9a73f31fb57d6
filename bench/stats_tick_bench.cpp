// One statistics tick and the copy of its sample, as the overlay takes it, while a title is open
// (the model rig's player on the fixture file, its scripted engine): the tick runs twice a second on
// the main thread and should stay under 0.5 ms; the time per iteration is the figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "player/stats/player_stats.h"
#include "player/stats/tests/recording_library.h"

namespace {

using namespace tamsel::player;

void statsTick(benchmark::State& state) {
  testing::ModelRig rig;
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  testing::RecordingLibrary library(rig);
  PlayerStats::Environment environment;
  environment.main = &rig.actor;
  environment.clock = &rig.clock;
  environment.displayRefresh = [] { return std::optional<int>(60); };
  environment.log = [](std::string_view) {};
  environment.ledger = &rig.ledger;
  environment.cacheStats = [] { return JellyfinCache::Stats{}; };
  PlayerStats stats(library, environment);
  // Sampling on: the statistics thread reads the footprint (and the box) once a second, off the tick.
  stats.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (auto _ : state) {
    stats.tick();
    StatsSample copy = stats.sample();
    benchmark::DoNotOptimize(copy);
  }
  stats.stop();
  rig.actor.runPending();
}
BENCHMARK(statsTick)->Unit(benchmark::kMicrosecond);

}  // namespace
