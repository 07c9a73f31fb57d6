#pragma once
// The Slaney-scale mel filterbank of the Whisper feature extractor (linear below 1 kHz, logarithmic
// above, each triangle scaled to unit area: 2 / (upper edge − lower edge)), in the front end's layout.
// Kept apart from the front end so that the build's generator of the bank's resource file compiles it
// alone.
#include <cstdint>
#include <vector>

namespace tamsel::engine {

// [nFFT / 2 + 1 rows (frequency bins, 0 … sampleRate / 2 evenly) × nMels columns], row-major, computed in
// double precision and rounded once to float32. The band edges are nMels + 2 points evenly spaced on the
// Slaney scale from 0 Hz to sampleRate / 2.
std::vector<float> slaneyMelFilters(std::int64_t sampleRate, std::int64_t nFFT, std::int64_t nMels);

}  // namespace tamsel::engine
