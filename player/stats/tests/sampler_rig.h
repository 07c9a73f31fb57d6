#pragma once
// A sampler over the model rig's player for the overlay's tests: the rig's main actor and manual
// clock, its caption ledger, a silent log and an empty response cache; the loops end before the rig.
// Also one packet queue of an engine snapshot, for the path diagram's samples.
#include <memory>

#include "player/stats/player_stats.h"
#include "player/stats/tests/recording_library.h"

namespace tamsel::player::testing {

inline PlayerStats::Environment samplerEnvironment(ModelRig& rig) {
  PlayerStats::Environment environment;
  environment.main = &rig.actor;
  environment.clock = &rig.clock;
  environment.ledger = &rig.ledger;
  environment.log = [](std::string_view) {};
  environment.cacheStats = [] { return JellyfinCache::Stats{}; };
  return environment;
}

// One packet queue of an engine snapshot and the route from it.
inline EngineSnapshot::Stream engineStream(int packets, int limit, std::string path) {
  EngineSnapshot::Stream s;
  s.queue.packets = packets;
  s.queue.packetLimit = limit;
  s.feed.path = std::move(path);
  return s;
}

struct SamplerRig {
  ModelRig rig;
  RecordingLibrary library{rig};
  std::unique_ptr<PlayerStats> stats = std::make_unique<PlayerStats>(library, samplerEnvironment(rig));

  // Ends the sampler's loops (call after whatever uses it has gone).
  void end() {
    stats.reset();
    rig.actor.runPending();
  }
  void advance(double seconds) {
    rig.clock.advance(platform::Clock::durationOf(seconds));
    rig.actor.runPending();
  }
};

}  // namespace tamsel::player::testing
