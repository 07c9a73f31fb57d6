#include "tools/engine_check/checks/vortel_fixtures.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/pack_format/chunked_pack.h"
#include "engine/vortel/vortel_decoder_weights.h"
#include "engine/vortel/vortel_kernels.h"
#include "platform/os/crypto.h"

namespace tamsel::engine::VortelChecks {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kGroupBytes = 64, kGroup = 128;

using MLXPack::formatFailure;

std::expected<Report, Failure> readReport(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return formatFailure("fixtures: cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  try {
    const nlohmann::json j = nlohmann::json::parse(text.str());
    Report r;
    const nlohmann::json& fixture = j.at("fixture");
    r.fixture.groups = fixture.at("groups").get<int64_t>();
    for (const nlohmann::json& l : fixture.at("locations"))
      r.fixture.locations.push_back(
          {l.at("projection").get<std::string>(), l.at("output_row").get<int64_t>(), l.at("input_group").get<int64_t>()});
    r.packed_sha256 = j.at("packed_sha256").get<std::string>();
    r.candidate_sha256 = j.at("candidate_sha256").get<std::string>();
    return r;
  } catch (const nlohmann::json::exception& e) {
    return formatFailure("fixtures: " + path.string() + ": " + e.what());
  }
}

template <typename T>
std::vector<T> host(const mx::array& a) {
  return mx::contiguous(a).to_vector<T>();
}

// Groups whose 128 patterns all match, and the differing weights summed over the rest; `pattern(v, c)`
// is the computed weight c of fixture group v.
template <typename Pattern>
std::string exactLine(const std::string& label, const Fixtures& f, bool zeroSignFree, Pattern pattern) {
  int64_t exact = 0, differing = 0;
  for (int64_t v = 0; v < f.groups(); ++v) {
    int64_t here = 0;
    for (int64_t c = 0; c < kGroup; ++c) {
      const uint16_t got = pattern(v, c), want = f.expected[size_t(v * kGroup + c)];
      const bool same = got == want || (zeroSignFree && (got & 0x7FFF) == 0 && (want & 0x7FFF) == 0);
      here += same ? 0 : 1;
    }
    exact += here == 0 ? 1 : 0;
    differing += here;
  }
  return label + ": " + std::to_string(exact) + "/" + std::to_string(f.groups()) + " groups bit-exact, " +
         std::to_string(differing) + " differing weights";
}

int64_t negativeZeros(const Fixtures& f) { return std::count(f.expected.begin(), f.expected.end(), uint16_t{0x8000}); }

// [rows, 128] bfloat16 patterns of a projection result, read through float32 (exact for bfloat16).
std::vector<uint16_t> bf16Patterns(const mx::array& a) {
  std::vector<uint16_t> bits;
  for (float value : host<float>(mx::astype(mx::astype(a, mx::bfloat16), mx::float32)))
    bits.push_back(static_cast<uint16_t>(std::bit_cast<uint32_t>(value) >> 16));
  return bits;
}

}  // namespace

std::vector<uint16_t> oneHotPatterns(const mx::array& x, const mx::array& codes, const mx::array& scale,
                                     const mx::array& meanQ, const mx::array& meanX, int slice,
                                     VortelKernels::Path path) {
  std::vector<mx::array> parts;
  for (int r = 0; r < x.shape(0); r += slice)
    parts.push_back(VortelKernels::project(mx::slice(x, {r, 0}, {r + slice, x.shape(1)}), codes, scale, meanQ, meanX,
                                           false, path));
  return bf16Patterns(mx::transpose(mx::concatenate(parts, 0)));
}

std::expected<std::pair<Fixtures, Report>, Failure> loadFixtures(const fs::path& arrays, const fs::path& report) {
  auto r = readReport(report);
  if (!r) return std::unexpected(r.error());
  mx::SafetensorsLoad loaded;
  try {
    loaded = mx::load_safetensors(arrays.string(), mx::Device(mx::Device::cpu));
  } catch (const std::exception& e) {
    return formatFailure("fixtures: " + arrays.string() + ": " + e.what());
  }
  const auto& a = loaded.first;
  for (const char* name : {"codes", "scale", "mean_q", "mean_x", "expected"})
    if (!a.contains(name)) return formatFailure("fixtures: missing arrays");
  const mx::array &codes = a.at("codes"), &expected = a.at("expected");
  const int32_t n = codes.ndim() > 0 ? codes.shape(0) : -1;
  bool shaped = codes.dtype() == mx::uint8 && codes.shape() == mx::Shape{n, 64} && expected.dtype() == mx::bfloat16 &&
                expected.shape() == mx::Shape{n, 128} && n == r->fixture.groups &&
                int64_t(r->fixture.locations.size()) == r->fixture.groups;
  for (const char* name : {"scale", "mean_q", "mean_x"})
    shaped = shaped && a.at(name).dtype() == mx::float32 && a.at(name).shape() == mx::Shape{n, 1};
  if (!shaped) return formatFailure("fixtures: unexpected shapes");
  Fixtures f;
  f.codes = host<uint8_t>(codes);
  f.scale = host<float>(a.at("scale"));
  f.meanQ = host<float>(a.at("mean_q"));
  f.meanX = host<float>(a.at("mean_x"));
  for (float value : host<float>(mx::astype(expected, mx::float32)))
    f.expected.push_back(static_cast<uint16_t>(std::bit_cast<uint32_t>(value) >> 16));
  return std::pair{std::move(f), std::move(*r)};
}

FixtureMatrix fixtureMatrix(const Fixtures& f) {
  const int64_t n = f.groups(), rows = (n + 63) / 64 * 64;
  std::vector<uint8_t> codes;
  std::vector<float> scale, meanQ, meanX;
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t g = i < n ? i : 0;
    for (int half = 0; half < 2; ++half) {
      codes.insert(codes.end(), f.codes.begin() + g * kGroupBytes, f.codes.begin() + (g + 1) * kGroupBytes);
      scale.push_back(f.scale[size_t(g)]);
      meanQ.push_back(f.meanQ[size_t(g)]);
      meanX.push_back(f.meanX[size_t(g)]);
    }
  }
  const int32_t r = static_cast<int32_t>(rows);
  return {mx::array(codes.begin(), {r, 128}, mx::uint8), mx::array(scale.begin(), {r, 2, 1}, mx::float32),
          mx::array(meanQ.begin(), {r, 2, 1}, mx::float32), mx::array(meanX.begin(), {r, 2, 1}, mx::float32), rows};
}

std::string sha256(std::span<const uint8_t> bytes) { return platform::hexText(platform::sha256(bytes)); }

std::expected<std::string, Failure> hostFixtures(const fs::path& fixtures, const fs::path& report, const fs::path& pack) {
  auto loaded = loadFixtures(fixtures, report);
  if (!loaded) return std::unexpected(loaded.error());
  const auto& [f, r] = *loaded;
  auto contents = ChunkedPack::loadAligned("model.safetensors", pack);
  if (!contents) return formatFailure(describe(contents.error()));
  const auto& meta = contents->metadata;
  const auto packed = meta.find("vortel_packed_sha256"), candidate = meta.find("candidate_sha256");
  if (packed == meta.end() || candidate == meta.end() || packed->second != r.packed_sha256 ||
      candidate->second != r.candidate_sha256)
    return formatFailure("fixtures pin another candidate than the pack");
  std::vector<std::string> lines{"identity: packed " + r.packed_sha256.substr(0, 16) + ", candidate " +
                                 r.candidate_sha256.substr(0, 16) + " (pack and report agree)"};

  auto rebuilt = VortelDecoderWeights::reconstruct(f.codes, f.scale, f.meanQ, f.meanX);
  if (!rebuilt) return std::unexpected(rebuilt.error());
  lines.push_back(exactLine("host reconstruction", f, false,
                            [&](int64_t v, int64_t c) { return rebuilt->bits[size_t(v * kGroup + c)]; }) +
                  " (expected has " + std::to_string(negativeZeros(f)) + " BF16 -0)");

  struct Tensor {
    std::vector<uint8_t> codes;
    std::vector<float> scale, meanQ, meanX;
    int64_t width, rows;
  };
  std::map<std::string, Tensor> tensors;
  int64_t identical = 0;
  for (size_t g = 0; g < r.fixture.locations.size(); ++g) {
    const Location& l = r.fixture.locations[g];
    const std::string name = l.projection.size() >= 7 ? l.projection.substr(0, l.projection.size() - 7) : "";
    auto found = tensors.find(name);
    if (found == tensors.end()) {
      const std::string base = "decoder." + name;
      const auto& a = contents->arrays;
      for (const char* part : {".codes", ".scale", ".mean_q", ".mean_x"})
        if (!a.contains(base + part)) return formatFailure("pack lacks " + name);
      const mx::array& codes = a.at(base + ".codes");
      if (codes.ndim() != 2) return formatFailure("pack lacks " + name);
      found = tensors.emplace(name, Tensor{host<uint8_t>(codes), host<float>(a.at(base + ".scale")),
                                           host<float>(a.at(base + ".mean_q")), host<float>(a.at(base + ".mean_x")),
                                           codes.shape(1), codes.shape(0)})
                  .first;
    }
    const Tensor& t = found->second;
    const int64_t perRow = t.width / kGroupBytes, group = l.output_row * perRow + l.input_group;
    if (l.output_row < 0 || l.output_row >= t.rows || l.input_group < 0 || l.input_group >= perRow ||
        size_t(group) >= t.scale.size() || size_t(group) >= t.meanQ.size() || size_t(group) >= t.meanX.size())
      return formatFailure("fixture location outside " + name);
    const auto same = [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); };
    const uint8_t* stored = t.codes.data() + l.output_row * t.width + l.input_group * kGroupBytes;
    if (std::memcmp(stored, f.codes.data() + g * kGroupBytes, kGroupBytes) == 0 && same(t.scale[group], f.scale[g]) &&
        same(t.meanQ[group], f.meanQ[g]) && same(t.meanX[group], f.meanX[g]))
      ++identical;
  }
  lines.push_back("fixture inputs vs pack tensors: " + std::to_string(identical) + "/" + std::to_string(f.groups()) +
                  " groups identical, spanning " + std::to_string(tensors.size()) + " projections");
  return lines[0] + "\n" + lines[1] + "\n" + lines[2];
}

std::expected<std::string, Failure> metalFixtures(const fs::path& fixtures, const fs::path& report) {
  auto loaded = loadFixtures(fixtures, report);
  if (!loaded) return std::unexpected(loaded.error());
  const Fixtures& f = loaded->first;
  const FixtureMatrix m = fixtureMatrix(f);
  // Row v's first 128 columns against group v.
  auto rowsOf = [](std::vector<uint16_t> bits, int64_t width) {
    return [bits = std::move(bits), width](int64_t v, int64_t c) { return bits[size_t(v * width + c)]; };
  };
  std::string out = exactLine("Metal reconstruct kernel", f, false,
                              rowsOf(host<uint16_t>(VortelKernels::reconstruct(m.codes, m.scale, m.meanQ, m.meanX)), 256));
  const mx::array control = fmaReconstruct(m.codes, m.scale, m.meanQ, m.meanX);
  out += "\n" + exactLine("control: FMA-contracted reconstruction", f, false, rowsOf(host<uint16_t>(control), 256));
  using VortelKernels::Path;
  // One-hot rows: row r has its one in column r, so row v of the transposed product is matrix row v.
  const mx::array identity = mx::eye(128, 256, 0, mx::bfloat16);
  auto oneHot = [&](int slice, Path path) {
    return oneHotPatterns(identity, m.codes, m.scale, m.meanQ, m.meanX, slice, path);
  };
  out += "\n" + exactLine("fused qmm kernel (prefill), one-hot rows (±0 equal)", f, true, rowsOf(oneHot(128, Path::qmm), 128));
  out += "\n" + exactLine("GEMV kernel (8 rows), one-hot rows (±0 equal)", f, true, rowsOf(oneHot(8, Path::automatic), 128));
  out += "\n" + exactLine("GEMV kernel (1 row), one-hot rows (±0 equal)", f, true, rowsOf(oneHot(1, Path::automatic), 128));
  out += "\nexpected BF16 -0 weights in fixtures: " + std::to_string(negativeZeros(f)) +
         " (one-hot matmuls cannot show a zero's sign)";
  return out;
}

mx::array fmaReconstruct(const mx::array& codes, const mx::array& scale, const mx::array& meanQ,
                         const mx::array& meanX) {
  const int32_t rows = codes.shape(0), width = codes.shape(1), bytes = rows * width;
  return fmaReconstructKernel()({codes, scale, meanQ, meanX, mx::array({bytes, width}, mx::int32)}, {{rows, 2 * width}},
                                {mx::uint16}, {(bytes + 255) / 256 * 256, 1, 1}, {256, 1, 1})[0];
}

const mx::fast::CustomKernel& fmaReconstructKernel() {
  static const mx::fast::CustomKernel kernel = [] {
    mx::fast::register_kernel("tamsel_vortel_reconstruct_fma", [](const mx::fast::KernelCall& call) {
      const std::vector<int32_t> dims = call.input("dims").to_vector<int32_t>();
      const int64_t n = dims.at(0), halfK = dims.at(1);
      const uint8_t* codes = call.input("codes").data<uint8_t>();
      const float *scale = call.input("scale").data<float>(), *meanQ = call.input("mean_q").data<float>(),
                  *meanX = call.input("mean_x").data<float>();
      std::vector<mx::array> out = call.make_outputs();
      uint16_t* bits = out[0].data<uint16_t>();
      for (int64_t i = 0; i < n; ++i) {
        const int64_t row = i / halfK, col = (i % halfK) * 2, g = row * (halfK / 64) + col / 128;
        for (int h = 0; h < 2; ++h) {
          const float t = static_cast<float>(h == 0 ? codes[i] & 0xF : codes[i] >> 4) - meanQ[g];
          const uint32_t u = std::bit_cast<uint32_t>(std::fma(scale[g], t, meanX[g]));
          bits[2 * i + h] = static_cast<uint16_t>((u + 0x7FFFu + ((u >> 16) & 1u)) >> 16);
        }
      }
      return out;
    });
    return mx::fast::metal_kernel("tamsel_vortel_reconstruct_fma", {"codes", "scale", "mean_q", "mean_x", "dims"},
                                  {"bits"});
  }();
  return kernel;
}

}  // namespace tamsel::engine::VortelChecks
