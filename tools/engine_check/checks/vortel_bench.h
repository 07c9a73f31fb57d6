#pragma once
// VortelChecks, benchmark part: what one pack costs when its Vortel decoder weights run one chosen way.
// bench loads the pack into a check service, takes a census of the decoder's arrays by kind, reports the
// array layer's memory and the process's footprint, times one decoder forward per row count and the
// audio encoder over spans of 1, 2, 3 and 5 chunks. Every report line is echoed to standard error
// ("bench: …") the moment it is added, so a long run shows progress. Also the steps the kernel
// benchmarks and probes share.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/engine_check/checks/report_lines.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/streaming/inference_service.h"

namespace tamsel::engine::VortelChecks {

// Sets the loader's execution and forces it on every later load of the process (nothing restores it).
void forceExecution(MLXPack::VortelExecution execution);
// The check service of a pack: 8-bit group-64 affine as the asked decoder quantization (a pack's own
// takes its place), the model's own types, nothing fused, no companions; the pack's draft head when it
// carries one.
std::expected<std::unique_ptr<InferenceService>, ServiceLoadError> loadService(const std::filesystem::path& pack);
// The element at index count / 2 of the sorted durations (the upper median); the list must not be empty.
double median(std::vector<double> seconds);
// The process's footprint in bytes (resident less shared, platform/os); -1 when it cannot be read.
int64_t footprint();

// The census category of one decoder array: "VORTEL coefficients (FP32)", "projection weights (<type>)" or
// "other (<type>)".
std::string censusCategory(std::string_view name, mx::Dtype dtype);

// The report (lines joined by "\n"); iters must be at least 1 ("bench: --iters below 1" otherwise),
// rows each a count benchForward accepts on the standard ring with 30 text tokens kept. The loader's
// execution stays forced as set here; the peak-memory counter stays as reset before the forwards.
std::expected<std::string, std::string> bench(const std::filesystem::path& pack, MLXPack::VortelExecution execution,
                                              const std::vector<int64_t>& rows, int iters);

}  // namespace tamsel::engine::VortelChecks
