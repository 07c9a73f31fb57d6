// One statistics tick and the copy of its sample, as the overlay takes it, while a title is open
// (the model rig's player on the fixture file, its scripted engine): the tick runs twice a second on
// the main thread and should stay under 0.5 ms; the time per iteration is the figure.
#include <benchmark/benchmark.h>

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
  for (auto _ : state) {
    rig.clock.advance(std::chrono::milliseconds(500));
    stats.tick();
    StatsSample copy = stats.sample();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(statsTick)->Unit(benchmark::kMicrosecond);

}  // namespace
