#pragma once
// VortelChecks, pack part: checks over a whole Vortel pack. expandedLoad loads it as the engine would and
// reports time, shapes, the projections its hashes proved and memory; metalPack reconstructs every packed
// tensor with the CPU kernels, proves each against the pack's reconstruction hashes, counts what a fused
// multiply-add would change and, on request, runs the quantised products with one-hot inputs against
// the reconstruction. Reports are lines joined by "\n".
#include <expected>
#include <filesystem>
#include <string>

#include "engine/checks/vortel_fixtures.h"

namespace tamsel::engine::VortelChecks {

// Three lines: load time and shapes, projections verified against "vortel_projection_sha256", memory.
std::expected<std::string, Failure> expandedLoad(const std::filesystem::path& pack);

// The reconstruction line, the -0 count, the FMA control and, with matmul / gemv, the one-hot QMM and
// 8-row matrix-vector lines (zeros of either sign equal; K a multiple of 512), then "MISMATCH: …" when a
// hash differs. Fails on "malformed <key>", "projection hashes do not cover the pack's codes" and
// "pack lacks <tensor> coefficients".
std::expected<std::string, Failure> metalPack(const std::filesystem::path& pack, bool matmul, bool gemv);

// The matrix-vector ALU kernel's rounding through the array layer (VortelKernels::aluHardwareRound).
bool gemvHardwareRound();
void setGemvHardwareRound(bool on);

}  // namespace tamsel::engine::VortelChecks
