#pragma once
// VortelChecks, pack part: checks over a whole Vortel pack. expandedLoad loads it as the engine would and
// reports time, shapes, the projections its hashes proved and memory; metalPack reconstructs every packed
// tensor with the CPU kernels, proves each against the pack's reconstruction hashes, counts what a fused
// multiply-add would change and, on request, runs the quantised products with one-hot inputs against
// the reconstruction. Reports are lines joined by "\n".
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/engine_check/checks/vortel_fixtures.h"

namespace tamsel::engine::VortelChecks {

// Three lines: load time and shapes, projections verified against "vortel_projection_sha256", memory.
std::expected<std::string, Failure> expandedLoad(const std::filesystem::path& pack);

// The reconstruction line, the -0 count, the FMA control and, with matmul / gemv, the one-hot QMM and
// 8-row matrix-vector lines (zeros of either sign equal; K a multiple of 512), then "MISMATCH: …" when a
// hash differs. Fails on "malformed <key>", "projection hashes do not cover the pack's codes" and
// "pack lacks <tensor> coefficients".
std::expected<std::string, Failure> metalPack(const std::filesystem::path& pack, bool matmul, bool gemv);

// Packed against dense outputs of each projection of the given decoder layers, on the engine's call
// shapes (two of them strided or transposed views), then the fused q/k/v and gate/up projections against
// the separate ones: eight lines of each kind per layer. The o and down projections get inputs of their
// own input widths; token ids are drawn below the vocabulary's size when it is under 150,000. Loads the
// pack packed and expanded and puts the loader's execution and forced flag back on every path. Fails
// on the loader's errors, "no decoder layer <L>" and "VORTEL projections did not fuse".
std::expected<std::string, Failure> projectionOutputs(const std::filesystem::path& pack, const std::vector<int64_t>& layers);

// The matrix-vector ALU kernel's rounding through the array layer (VortelKernels::aluHardwareRound).
bool gemvHardwareRound();
void setGemvHardwareRound(bool on);

}  // namespace tamsel::engine::VortelChecks
