#pragma once
// Normalised log-mel for the encoder: raw frames clipped at a pass's floor, shifted and scaled, written
// in the encoder's chunk layout (bin k, frame j of a chunk at k · chunkFrames + j). Frames a chunk does
// not have yet stay as the destination holds them (zeros).
#include <cstdint>
#include <span>

namespace tamsel::engine {

// Writes the first `observed` frames of chunk `chunk` into `into` from offset `at`, reading frame j of
// the chunk from frame chunk · chunkFrames + j − frameBase of `mel` (frame-major, nMels per frame).
// Requires chunk · chunkFrames ≥ frameBase, 0 ≤ observed ≤ chunkFrames and the frames in `mel`.
void fillNormalizedChunk(std::span<const float> mel, int64_t nMels, int64_t chunk, int64_t chunkFrames,
                         int64_t observed, float floor, std::span<float> into, int64_t at, int64_t frameBase);

}  // namespace tamsel::engine
