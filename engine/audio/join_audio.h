#pragma once
// Joining clips of 16 kHz audio with a pause or a cross-fade between them.
#include <span>
#include <vector>

namespace tamsel::engine {

// Appends `b` to `a`: after round(gap * 16000) zeros when `gap` >= 0; when `gap` < 0, the last
// c = min(round(-gap * 16000), |a|, |b|) samples of `a` cross-fade linearly into the first c of `b`
// (weights k / (c + 1), never the pure end values) and the rest of `b` follows. An empty `a`
// simply becomes `b`. `gap` must be finite.
void joinAudio(std::vector<float>& a, std::span<const float> b, double gap);

}  // namespace tamsel::engine
