#pragma once
// Weight fingerprints: one 64-bit hash per weight array of the decoder and the audio encoder, so that a
// diagnostic tool can tell whether two loads (or two machines) hold the same weights without comparing
// the arrays themselves. InferenceService::weightFingerprints() lists them; nothing in the recogniser
// calls it.
#include <cstdint>
#include <span>
#include <string>

namespace tamsel::engine {

struct WeightFingerprint {
  std::string path;  // "decoder.layers.0.mlp.down_proj.weight", "encoder.…"
  uint64_t hash = 0;
  bool operator==(const WeightFingerprint&) const = default;
};

// FNV-1a over the bytes read as consecutive little-endian 64-bit words, then over the tail bytes
// (fewer than 8) one at a time. Word-wise, so it is not NumericsDump::hash of the same bytes.
uint64_t weightHash(std::span<const uint8_t> bytes);

}  // namespace tamsel::engine
