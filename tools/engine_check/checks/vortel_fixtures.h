#pragma once
// VortelChecks, fixture part: a fixture is a sample of weight groups from a Vortel pack's decoder tensors
// with the bfloat16 weights a correct reconstruction yields, pinned to its pack by content hashes. The
// checks reconstruct the groups on the host and with the CPU kernels, count the groups that come out
// bit-exact, check that the fixture's inputs are the bytes the pack stores, and run a control
// reconstruction with a fused multiply-add to show what contracting the three rounded steps changes.
// Every report is its text lines joined by "\n"; differences are findings, never failures.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/pack_format/mlx_pack_failure.h"
#include "engine/vortel/vortel_kernels.h"
#include "mx/fast/custom_kernel.h"
#include "mx/mx.h"

namespace tamsel::engine::VortelChecks {

struct Location {
  std::string projection;  // the decoder tensor's name, ending in ".weight"
  int64_t output_row = 0;
  int64_t input_group = 0;  // group of 128 input columns within the row
};

// The fixture report (JSON, every key required).
struct Report {
  struct Fixture {
    std::vector<Location> locations;
    int64_t groups = 0;
  };
  Fixture fixture;
  std::string packed_sha256;     // against the pack's "vortel_packed_sha256"
  std::string candidate_sha256;  // against the pack's "candidate_sha256"
};

// The fixture arrays on the host, group after group.
struct Fixtures {
  std::vector<uint8_t> codes;  // 64 bytes a group, the low nibble first
  std::vector<float> scale, meanQ, meanX;
  std::vector<uint16_t> expected;  // 128 bfloat16 patterns a group
  int64_t groups() const { return static_cast<int64_t>(scale.size()); }
};

// The fixture as a packed matrix the kernels take: rows a multiple of 64 and 256 input columns, row i
// holding group i twice (rows past the groups hold group 0).
struct FixtureMatrix {
  mx::array codes;               // uint8 [rows, 128]
  mx::array scale, meanQ, meanX;  // float32 [rows, 2, 1]
  int64_t rows = 0;
};

using Failure = MLXPack::Failure;

// The arrays file (safetensors "codes", "scale", "mean_q", "mean_x", "expected") and the report file.
// Fails with the file's own error, "fixtures: missing arrays" or "fixtures: unexpected shapes".
std::expected<std::pair<Fixtures, Report>, Failure> loadFixtures(const std::filesystem::path& arrays,
                                                                 const std::filesystem::path& report);
FixtureMatrix fixtureMatrix(const Fixtures& fixtures);
// 64 lower-case hexadecimal characters.
std::string sha256(std::span<const uint8_t> bytes);

// Three lines: the pack's identity against the report, the host reconstruction, and the fixture's inputs
// against the pack's tensors. Fails on "fixtures pin another candidate than the pack" (before anything is
// reconstructed), "pack lacks <tensor>", "fixture location outside <tensor>" and the host
// reconstruction's own failures.
std::expected<std::string, Failure> hostFixtures(const std::filesystem::path& fixtures,
                                                 const std::filesystem::path& report,
                                                 const std::filesystem::path& pack);
// Six lines: the reconstruct kernel, the FMA control, the one-hot products through the QMM kernel and the
// matrix-vector kernel in 8-row and 1-row launches (zeros of either sign equal), and the count of
// expected negative zeros.
std::expected<std::string, Failure> metalFixtures(const std::filesystem::path& fixtures,
                                                  const std::filesystem::path& report);

// x [n, K] bfloat16 (one-hot rows) projected `slice` rows per call along `path`, transposed to [rows, n]
// and read as bfloat16 patterns.
std::vector<uint16_t> oneHotPatterns(const mx::array& x, const mx::array& codes, const mx::array& scale,
                                     const mx::array& meanQ, const mx::array& meanX, int slice,
                                     VortelKernels::Path path);

// The control: "tamsel_vortel_reconstruct_fma", each weight as fma(scale, code − mean_q, mean_x) with one
// rounding, then bfloat16 to nearest, ties to even. Registered on first use.
const mx::fast::CustomKernel& fmaReconstructKernel();
// The control over a packed matrix (codes [rows, width]): uint16 [rows, 2 · width].
mx::array fmaReconstruct(const mx::array& codes, const mx::array& scale, const mx::array& meanQ, const mx::array& meanX);

}  // namespace tamsel::engine::VortelChecks
