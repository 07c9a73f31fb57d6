#pragma once
// Whole-clip resampling between integer rates with a Hann-windowed sinc kernel, each output sample
// normalised by its weights: the offline scorer brings clips of any rate to 16 kHz with it, and the
// engine's diagnostics use it too. Plain CPU work over the caller's samples, about 2q + 1 sine and
// cosine pairs per output sample.
#include <cstdint>
#include <span>
#include <vector>

namespace tamsel::engine {

// ⌈toRate / fromRate × n⌉, the output length of resampleSinc (n itself for equal rates). Callers that
// take rates from outside check it before resampling: a very low source rate asks for a huge output.
uint64_t sincOutputLength(uint64_t n, int64_t fromRate, int64_t toRate);

// x at fromRate as toRate (both positive), `quality` input samples on each side of every output
// position (not negative). Equal rates or no samples return x unchanged. The cut-off is
// min(toRate / fromRate, 1) of the input band; an output whose weights sum to 1e-10 or less is 0.
std::vector<float> resampleSinc(std::span<const float> x, int64_t fromRate, int64_t toRate, int quality);

}  // namespace tamsel::engine
