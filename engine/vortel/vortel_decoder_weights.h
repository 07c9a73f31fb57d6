#pragma once
// VortelDecoderWeights: the host side of the Vortel encoding. Every weight of a packed matrix has one
// exact bfloat16 value: code q of a group with scale s, code mean mq and value mean mx is
// ((s · (q − mq)) + mx) in float32, three separately rounded steps, rounded to bfloat16 to nearest with
// ties to even. reconstruct computes it; expand turns a packed tower into dense bfloat16 weights and
// checks each against the SHA-256 digest the pack stores for it.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/pack_format/mlx_pack_failure.h"
#include "engine/vortel/vortel_tower.h"

namespace tamsel::engine::VortelDecoderWeights {

struct Reconstruction {
  std::vector<uint16_t> bits;  // bfloat16 patterns, two per code byte (low code first)
  std::vector<float> values;   // the same weights as float32
};

// Code bytes (a positive multiple of 64) and one scale, code mean and value mean per 64 bytes, all
// finite, to their weights. Fails with "Invalid VORTEL group coefficients" (counts, a non-finite
// statistic; before any weight is computed) or "Nonfinite VORTEL reconstruction" (a weight that is not
// finite, also one that only becomes infinite in the bfloat16 rounding).
std::expected<Reconstruction, MLXPack::Failure> reconstruct(std::span<const uint8_t> codes, std::span<const float> scale,
                                                            std::span<const float> meanQ, std::span<const float> meanX);

// Lower-case hexadecimal SHA-256 of bfloat16 patterns as 16-bit little-endian values in order.
std::string digest(std::span<const uint16_t> bits);

// A new tower with every packed set replaced by its verified dense bfloat16 "<base>.weight" (a joint
// tensor trimmed and reshaped channels last); the other entries pass through. metadata[hashesKey] is a
// JSON object from "<base>.weight" to the digest of each reconstruction; prefix is the tower's prefix in
// the "vortel_columns" names. Failures, checked in this order: "Missing complete VORTEL reconstruction
// hashes", a column-layout error, "Incomplete VORTEL projection inventory", then per base in byte order
// "Malformed VORTEL projection: ", a reconstruction failure, "VORTEL convolution geometry: ",
// "VORTEL BF16 reconstruction hash mismatch: ", "VORTEL MLX cast changed candidate values: " + base.
std::expected<VortelTower, MLXPack::Failure> expand(const VortelTower& weights, const VortelMetadata& metadata,
                                                    const std::string& hashesKey, const std::string& prefix);

}  // namespace tamsel::engine::VortelDecoderWeights
