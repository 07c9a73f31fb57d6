#pragma once
// VortelChecks, kernel part: the routes that multiply activations by Vortel int4 weights, timed and
// tuned. kernelBench times one projection per route for some layer-0 projections and the embedding of
// a pack against a dense bfloat16 product; kernelChain times chains of products per call against dense
// bfloat16 and the array layer's affine 4- and 8-bit products, measures the QMM and GEMV routes' error
// and sweeps their tunables; breakdown and routing time whole decoder forwards with parts switched
// off, or over a grid of matrix-vector row limits and QMM tile heights. Every measured line is echoed
// to standard error as it goes ("kernels: ", "chain: ", "breakdown: ", "routing: ").
//
// The kernels' tunables and the loader's execution stay as the runs leave them (see each function);
// one check runs per process, never beside recognition.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/packs/loading/mlx_pack.h"

namespace tamsel::engine::VortelChecks {

// Leaves qmmTileRows absent. Fails on the weight file's errors, "pack lacks <tensor> coefficients" and
// iters below 1.
std::expected<std::string, std::string> kernelBench(const std::filesystem::path& pack, const std::vector<int64_t>& rows,
                                                    int iters);
// Leaves qmmBN and qmmBK 32, qmmMaxSplit 16; after a tile sweep tileWeights 1 Mi; after an ALU sweep
// aluHardwareRound off, aluRows 4, aluCodes 8. Fails as kernelBench, and on chain below 1.
std::expected<std::string, std::string> kernelChain(const std::filesystem::path& pack, const std::vector<int64_t>& rows,
                                                    int chain, int iters);
// The execution forced as in bench. Fails on the pack load's errors and iters below 1.
std::expected<std::string, std::string> breakdown(const std::filesystem::path& pack, MLXPack::VortelExecution execution,
                                                  const std::vector<int64_t>& rows, int iters);
// The execution set to packed without forcing it; leaves gemvMaxRows 8, qmmTileRows absent and
// gemvChunkedMaxRows at the last limit. Fails as breakdown.
std::expected<std::string, std::string> routing(const std::filesystem::path& pack, const std::vector<int64_t>& rows,
                                                const std::vector<int64_t>& gemvLimits,
                                                const std::vector<std::optional<int64_t>>& tileRows, int iters);

}  // namespace tamsel::engine::VortelChecks
