#pragma once
// The protocol's Stats from the engine's TamselStats and back (the stats client uses the reverse).
// Seconds travel as MediaTime at 1000000 ticks; counts clamp into 32 bits; byte figures send
// negatives as 0 and come back capped at the largest signed 64-bit value.
#include "engine/captions/tamsel_stats.h"
#include "protocol/service/stats.h"

namespace tamsel::link {

protocol::Stats protocolStats(const engine::TamselStats& stats);
engine::TamselStats engineStats(const protocol::Stats& stats);

}  // namespace tamsel::link
