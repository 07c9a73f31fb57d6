#include "tools/engine_check/checks/vortel_kernel_bench.h"

#include <cmath>
#include <functional>
#include <limits>

#include "tools/engine_check/checks/forward_ablation.h"
#include "tools/engine_check/checks/forward_bench.h"
#include "tools/engine_check/checks/vortel_bench.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/pack_format/chunked_pack.h"
#include "engine/vortel/vortel_kernels.h"
#include "mx/ops/random.h"
#include "mx/quant/quantized.h"
#include "platform/base/printf_text.h"

namespace tamsel::engine::VortelChecks {
namespace {

using platform::printfText;
using Path = VortelKernels::Path;


// A projection's packed arrays and its dense bfloat16 weights (the reconstruction's bits as bfloat16).
struct Projection {
  std::string name;
  mx::array codes, scale, meanQ, meanX, dense;
  int32_t K() const { return 2 * codes.shape(1); }
  int32_t N() const { return codes.shape(0); }
  mx::array project(const mx::array& x, Path path) const {
    return VortelKernels::project(x, codes, scale, meanQ, meanX, false, path);
  }
};

// The listed projections that the weight file codes, in order.
std::expected<std::vector<Projection>, std::string> projections(const std::filesystem::path& pack,
                                                                const std::vector<std::string>& names) {
  auto contents = ChunkedPack::loadAligned("model.safetensors", pack);
  if (!contents) return std::unexpected(describe(contents.error()));
  const auto& arrays = contents->arrays;
  std::vector<Projection> found;
  for (const std::string& name : names) {
    if (!arrays.contains(name + ".codes")) continue;
    for (const char* part : {".scale", ".mean_q", ".mean_x"})
      if (!arrays.contains(name + part)) return std::unexpected("pack lacks " + name + " coefficients");
    const mx::array &codes = arrays.at(name + ".codes"), &scale = arrays.at(name + ".scale"),
                    &meanQ = arrays.at(name + ".mean_q"), &meanX = arrays.at(name + ".mean_x");
    const mx::array dense = mx::view(VortelKernels::reconstruct(codes, scale, meanQ, meanX), mx::bfloat16);
    mx::eval({codes, scale, meanQ, meanX, dense});
    found.push_back({name, codes, scale, meanQ, meanX, dense});
  }
  return found;
}

const std::vector<std::string>& projectionNames(bool withOutput) {
  static const std::vector<std::string> bench{"decoder.layers.0.self_attn.q_proj", "decoder.layers.0.self_attn.k_proj",
                                              "decoder.layers.0.self_attn.o_proj", "decoder.layers.0.mlp.gate_proj",
                                              "decoder.layers.0.mlp.down_proj",    "decoder.embed_tokens",
                                              "encoder.layers.0.self_attn.q_proj", "encoder.layers.0.fc1",
                                              "encoder.layers.0.fc2"};
  static const std::vector<std::string> chain = [] {
    auto names = bench;
    std::erase(names, "decoder.layers.0.self_attn.o_proj");
    return names;
  }();
  return withOutput ? bench : chain;
}

mx::array denseProduct(const mx::array& x, const mx::array& w) { return mx::matmul(x, mx::transpose(w)); }

// 3 untimed products, then the median of iters timed ones.
double routeTiming(int iters, const std::function<mx::array()>& product) {
  for (int i = 0; i < 3; ++i) mx::eval(product());
  std::vector<double> times;
  for (int i = 0; i < iters; ++i) {
    const double start = wallSeconds();
    mx::eval(product());
    times.push_back(wallSeconds() - start);
  }
  return median(times);
}

// Milliseconds per call: each round sums every input's product (over its first axis) in one expression
// evaluated once; 2 untimed rounds, then the median of iters.
double chainTiming(int iters, const std::vector<mx::array>& inputs, const std::function<mx::array(const mx::array&)>& f) {
  auto round = [&] {
    std::optional<mx::array> total;
    for (const mx::array& x : inputs) {
      mx::array part = mx::sum(f(x), 0, true);
      total = total ? mx::add(*total, part) : part;
    }
    mx::eval(*total);
  };
  for (int i = 0; i < 2; ++i) round();
  std::vector<double> times;
  for (int i = 0; i < iters; ++i) {
    const double start = wallSeconds();
    round();
    times.push_back(wallSeconds() - start);
  }
  return median(times) * 1000 / double(inputs.size());
}

float relativeError(const mx::array& candidate, const mx::array& reference) {
  const mx::array c = mx::astype(candidate, mx::float32), r = mx::astype(reference, mx::float32);
  return mx::divide(mx::max(mx::abs(mx::subtract(c, r))), mx::max(mx::abs(r))).item<float>();
}

const std::pair<const char*, ForwardAblation> configurations[] = {
    {"everything", ForwardAblation{}},
    {"no output head", ForwardAblation::lmHead},
    {"no MLP", ForwardAblation::mlp},
    {"no MLP, no head", ForwardAblation{ForwardAblation::mlp, ForwardAblation::lmHead}},
};

// The forward layout of the standard ring, 30 text tokens kept, warm-up 3.
double forwardMs(InferenceService& service, int64_t rows, ForwardAblation ablate, int iters) {
  return 1000 * benchForward(*service.decoder, RingLayout::standard, service.kvDType, rows, 30, ablate, iters, 3,
                             service.draftHead.get());
}

}  // namespace

std::expected<std::string, std::string> kernelBench(const std::filesystem::path& pack, const std::vector<int64_t>& rows,
                                                    int iters) {
  if (iters < 1) return std::unexpected("kernels: --iters below 1");
  auto found = projections(pack, projectionNames(true));
  if (!found) return std::unexpected(found.error());
  ReportLines lines{.prefix = "kernels: "};
  for (const Projection& p : *found)
    for (const int64_t r : rows) {
      const mx::array x = mx::astype(mx::multiply(mx::random::normal({int32_t(r), p.K()}), mx::array(0.1f)), mx::bfloat16);
      mx::eval(x);
      auto route = [&](Path path) { return routeTiming(iters, [&] { return p.project(x, path); }) * 1000; };
      const double packed = route(Path::automatic), gemv = route(Path::gemvALU), tiled = route(Path::tiled);
      double qmm[3];
      for (int i = 0; i < 3; ++i) {
        VortelKernels::qmmTileRows = 32 << i;
        qmm[i] = route(Path::qmm);
      }
      VortelKernels::qmmTileRows.reset();
      const double dense = routeTiming(iters, [&] { return denseProduct(x, p.dense); }) * 1000;
      lines.add(printfText("%s [%d → %d] rows %3d: packed %7.3f ms (gemv %7.3f, tiled %7.3f, qmm32 %7.3f, qmm64 %7.3f, "
                           "qmm128 %7.3f), dense %7.3f ms",
                           p.name.c_str(), p.K(), p.N(), int(r), packed, gemv, tiled, qmm[0], qmm[1], qmm[2], dense));
    }
  return lines.text;
}

std::expected<std::string, std::string> kernelChain(const std::filesystem::path& pack, const std::vector<int64_t>& rows,
                                                    int chain, int iters) {
  if (iters < 1) return std::unexpected("chain: --iters below 1");
  if (chain < 1) return std::unexpected("chain: --chain below 1");
  auto found = projections(pack, projectionNames(false));
  if (!found) return std::unexpected(found.error());
  ReportLines lines{.prefix = "chain: "};
  for (const Projection& p : *found) {
    const auto affine4 = mx::quantize(p.dense, 128, 4), affine8 = mx::quantize(p.dense, 64, 8);
    mx::eval({affine4[0], affine4[1], affine4[2], affine8[0], affine8[1], affine8[2]});
    for (const int64_t r : rows) {
      std::vector<mx::array> inputs;
      for (int i = 0; i < chain; ++i) inputs.push_back(mx::astype(mx::random::normal({int32_t(r), p.K()}), mx::bfloat16));
      mx::eval(inputs);
      auto timed = [&](Path path) { return chainTiming(iters, inputs, [&](const mx::array& x) { return p.project(x, path); }); };
      const double packed = timed(Path::automatic), lut = timed(Path::gemvLUT);
      VortelKernels::qmmMaxSplit = 1;
      const double unsplit = timed(Path::qmm);
      VortelKernels::qmmMaxSplit = 16;
      const double qmm = timed(Path::qmm);
      const mx::array& first = inputs.front();
      const mx::array reference = denseProduct(first, p.dense);
      auto error = [&](Path path) { return relativeError(p.project(first, path), reference); };
      const float qmmError = error(Path::qmm);
      const float gemvError = r <= 8 ? error(Path::gemvALU) : std::numeric_limits<float>::quiet_NaN();
      std::vector<std::string> tiles, alu;
      for (auto [bn, bk] : {std::pair{32, 32}, {32, 64}, {64, 32}, {64, 64}}) {
        VortelKernels::qmmBN = bn;
        VortelKernels::qmmBK = bk;
        tiles.push_back(printfText("%dx%d %.3f (%.0e)", bn, bk, timed(Path::qmm), double(error(Path::qmm))));
      }
      VortelKernels::qmmBN = VortelKernels::qmmBK = 32;
      if (r >= 32 && p.N() <= 16384) {
        for (const int64_t budget : {int64_t{1} << 20, int64_t{8} << 20, int64_t{64} << 20}) {
          VortelKernels::tileWeights = budget;
          tiles.push_back(printfText("tiled %dM %.3f (%.0e)", int(budget >> 20), timed(Path::tiled), double(error(Path::tiled))));
        }
        VortelKernels::tileWeights = int64_t{1} << 20;
      }
      if (r <= 8) {
        VortelKernels::aluHardwareRound = true;
        alu.push_back(printfText("R4V8-hw %.3f (%.0e)", timed(Path::gemvALU), double(error(Path::gemvALU))));
        VortelKernels::aluHardwareRound = false;
        VortelKernels::aluRows = 4;
        VortelKernels::aluCodes = 8;
        alu.push_back(printfText("R%dV%d %.3f", 4, 8, timed(Path::gemvALU)));
      }
      const double dense = chainTiming(iters, inputs, [&](const mx::array& x) { return denseProduct(x, p.dense); });
      const double mlx4 = chainTiming(iters, inputs, [&](const mx::array& x) {
        return mx::quantized_matmul(x, affine4[0], affine4[1], affine4[2], true, 128, 4);
      });
      const double mlx8 = chainTiming(iters, inputs, [&](const mx::array& x) {
        return mx::quantized_matmul(x, affine8[0], affine8[1], affine8[2], true, 64, 8);
      });
      std::string line = printfText("%s [%d → %d] rows %3d: packed %7.3f (gemv-lut %7.3f, qmm unsplit %7.3f, qmm %7.3f) | "
                                    "dense bf16 %7.3f | mlx affine4 %7.3f, affine8 %7.3f ms/call",
                                    p.name.c_str(), p.K(), p.N(), int(r), packed, lut, unsplit, qmm, dense, mlx4, mlx8);
      line += printfText(" | rel |Δ| qmm %.1e gemv %.1e", double(qmmError), double(gemvError));
      line += " | qmm tiles " + joined(tiles, ", ");
      if (!alu.empty()) line += " | alu " + joined(alu, ", ");
      lines.add(line);
    }
  }
  return lines.text;
}

std::expected<std::string, std::string> breakdown(const std::filesystem::path& pack, MLXPack::VortelExecution execution,
                                                  const std::vector<int64_t>& rows, int iters) {
  if (iters < 1) return std::unexpected("breakdown: --iters below 1");
  forceExecution(execution);
  auto service = loadService(pack);
  if (!service) return std::unexpected(description(service.error()));
  ReportLines lines{.prefix = "breakdown: "};
  lines.add("execution " + std::string(MLXPack::name(execution)), false);
  for (const int64_t r : rows)
    for (const auto& [label, ablate] : configurations) {
      if (ablate.contains(ForwardAblation::lmHead) && r != 1) continue;
      lines.add(printfText("rows %3d, %s: %8.3f ms", int(r), label, forwardMs(**service, r, ablate, iters)));
    }
  return lines.text;
}

std::expected<std::string, std::string> routing(const std::filesystem::path& pack, const std::vector<int64_t>& rows,
                                                const std::vector<int64_t>& gemvLimits,
                                                const std::vector<std::optional<int64_t>>& tileRows, int iters) {
  if (iters < 1) return std::unexpected("routing: --iters below 1");
  MLXPack::vortelExecution = MLXPack::VortelExecution::packed;
  auto service = loadService(pack);
  if (!service) return std::unexpected(description(service.error()));
  ReportLines lines{.prefix = "routing: "};
  for (const int64_t limit : gemvLimits)
    for (const auto& tile : tileRows) {
      VortelKernels::gemvMaxRows = VortelKernels::gemvChunkedMaxRows = int(limit);
      VortelKernels::qmmTileRows = tile ? std::optional<int>(int(*tile)) : std::nullopt;
      for (const int64_t r : rows)
        lines.add(printfText("gemv ≤ %d rows, qmm tile %s: forward rows %3d %8.3f ms", int(limit),
                             tile ? std::to_string(*tile).c_str() : "auto", int(r),
                             forwardMs(**service, r, ForwardAblation::prod, iters)));
    }
  VortelKernels::gemvMaxRows = 8;
  VortelKernels::qmmTileRows.reset();
  return lines.text;
}

}  // namespace tamsel::engine::VortelChecks
