#pragma once
// The fused form of the encoder's tail pass: one matrix product for each layer's queries, keys and
// values, the tail attention kernel over the frozen storage read in place, and the residual add fused
// with each layer norm. EncoderFusion holds the fused projections beside the encoder, whose own
// modules and parameters stay as they are.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/decoder/fused_projection.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/encoder_stream/encoder_frozen_store.h"

namespace tamsel::engine {

struct EncoderFusion {
  std::vector<std::optional<FusedProjection>> fusedQKV;  // per layer: [wq, wk, wv] joined, or nothing
};

// Gives every layer without one a fused q/k/v projection and sets encoder.fusedLayers when all layers
// have one. Declines (fuses nothing, leaves the flag false) for widths the kernels cannot run: a width
// that is not a multiple of 256 up to 8192 (the 896-wide encoder), or heads that are not 64 wide.
// Calling it again changes nothing.
void fuseLayers(Qwen3AudioEncoder& encoder, EncoderFusion& fusion);

// The fused tail pass: the same arguments and result as encodeTail's plain layer loop. The mask, when
// given, holds L · (P + L) values. Every layer must have its fused projection.
mx::array encodeTailFused(const Qwen3AudioEncoder& encoder, const EncoderFusion& fusion, const mx::array& frontend,
                          int64_t rowsPerChunk, EncoderFrozenStore& frozen, std::span<const int64_t> settle,
                          const std::optional<mx::array>& mask);

}  // namespace tamsel::engine
