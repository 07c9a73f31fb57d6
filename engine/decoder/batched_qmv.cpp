#include "engine/decoder/batched_qmv.h"

#include <cstdio>
#include <typeinfo>
#include <vector>

#include "engine/decoder/decoder_row_kernels.h"
#include "platform/base/check.h"
#include "mx/fast/custom_kernel.h"
#include "mx/kernels/dtype_dispatch.h"
#include "mx/kernels/isa.h"
#include "mx/kernels/simd.h"

namespace tamsel::engine {

namespace BatchedQMV {

std::atomic<bool> enabled{false};

namespace {

constexpr int kGroup = 64;

template <typename T>
void run(const mx::fast::KernelCall& call, mx::array& out) {
  const std::vector<int32_t> dims = call.input("dims").to_vector<int32_t>();
  const int K = dims.at(0), N = dims.at(1), M = call.template_int("M");
  const int groups = K / kGroup;
  std::vector<float> x(static_cast<size_t>(M) * K), xs(static_cast<size_t>(M) * groups);
  mx::dispatch_kernel_float_types(call.input("x").dtype(), "tamsel_batched_qmv8_g64",
                                  [&]<typename X>() { mx::simd::to_float(call.input("x").data<X>(), x.data(), M * K); });
  for (int m = 0; m < M; ++m)
    for (int g = 0; g < groups; ++g) {
      float s = 0;
      for (int i = 0; i < kGroup; ++i) s += x[static_cast<size_t>(m) * K + g * kGroup + i];
      xs[static_cast<size_t>(m) * groups + g] = s;
    }
  const uint8_t* w = reinterpret_cast<const uint8_t*>(call.input("w").data<uint32_t>());
  const std::vector<float> scales = call.input("scales").to_vector<float>();
  const std::vector<float> biases = call.input("biases").to_vector<float>();
  mx::kernels::with_isa([&]<mx::kernels::Isa I>() {
    DecoderKernels::batchedQmv8<I, T>(x.data(), xs.data(), M, K, N, w, scales.data(), biases.data(), out.data<T>());
  });
}

const mx::fast::CustomKernel& kernel() {
  static const mx::fast::CustomKernel k = [] {
    mx::fast::register_kernel("tamsel_batched_qmv8_g64", [](const mx::fast::KernelCall& call) {
      std::vector<mx::array> out = call.make_outputs();
      mx::dispatch_kernel_float_types(call.template_dtype("T"), "tamsel_batched_qmv8_g64",
                                      [&]<typename T>() { run<T>(call, out[0]); });
      return out;
    });
    return mx::fast::metal_kernel("tamsel_batched_qmv8_g64", {"x", "w", "scales", "biases", "dims"}, {"y"});
  }();
  return k;
}

}  // namespace

mx::array apply(const mx::array& x, const mx::array& w, const mx::array& scales, const mx::array& biases) {
  const int M = x.shape(0), K = x.shape(1), N = w.shape(0);
  TAMSEL_CHECK(M >= 2 && M <= 8 && K % 256 == 0 && N % 8 == 0, "batched product: 2 to 8 rows, K % 256, N % 8");
  TAMSEL_CHECK(w.shape(1) * 4 == K, "batched product: 8-bit codes for every input");
  return kernel()({x, w, scales, biases, mx::array({K, N})}, {{M, N}}, {x.dtype()}, {64, (N + 7) / 8, 1}, {64, 1, 1},
                  {{"T", x.dtype()}, {"M", M}})[0];
}

bool pays() { return mx::kernels::active_isa() == mx::kernels::Isa::portable; }

}  // namespace BatchedQMV

mx::array BatchedQuantizedLinear::operator()(const mx::array& x) const {
  const int K = x.shape(-1);
  const int64_t rows = static_cast<int64_t>(x.size()) / K;
  const int N = weight().shape(0);
  const bool kernel = mode() == "affine" && biases() && BatchedQMV::enabled.load(std::memory_order_relaxed) &&
                      bits() == 8 && group_size() == 64 && rows >= 2 && rows <= 8 && K % 256 == 0 && N % 8 == 0 &&
                      BatchedQMV::pays();
  if (!kernel) return QuantizedLinear::operator()(x);
  mx::array y = BatchedQMV::apply(mx::reshape(x, {static_cast<int32_t>(rows), K}), weight(), scales(), *biases());
  if (const mx::array* b = bias()) y = mx::add(y, *b);
  mx::Shape shape = x.shape();
  shape.back() = N;
  return mx::reshape(y, shape);
}

void useBatchedQMV(mx::nn::Module& module) {
  std::vector<std::pair<std::string, mx::nn::ModulePtr>> swaps;
  for (const auto& [path, leaf] : module.leaf_modules()) {
    auto q = std::dynamic_pointer_cast<mx::nn::QuantizedLinear>(leaf);
    if (!q || typeid(*q) == typeid(BatchedQuantizedLinear)) continue;
    swaps.push_back({path, std::make_shared<BatchedQuantizedLinear>(
                               q->weight(), q->bias() ? std::optional(*q->bias()) : std::nullopt, q->scales(),
                               q->biases() ? std::optional(*q->biases()) : std::nullopt, q->group_size(), q->bits(),
                               q->mode())});
  }
  if (!swaps.empty()) module.update_modules(swaps);
}

std::string checkBatchedQMV(const QwenTransformerBlock& firstLayer, int rows) {
  std::string report;
  uint64_t seed = 0;
  for (const auto& [path, leaf] : firstLayer.leaf_modules()) {
    if (typeid(*leaf) != typeid(BatchedQuantizedLinear)) continue;
    const auto& layer = static_cast<const BatchedQuantizedLinear&>(*leaf);
    const int K = layer.weight().shape(1) * 32 / layer.bits();
    const mx::array x = mx::astype(mx::random::normal({rows, K}, mx::float32, mx::random::key(seed++)), mx::bfloat16);
    BatchedQMV::enabled = false;
    const mx::array r = mx::astype(layer(x), mx::float32);
    BatchedQMV::enabled = true;
    const mx::array t = mx::astype(layer(x), mx::float32);
    const float delta = mx::max(mx::abs(mx::subtract(t, r))).item<float>();
    const float top = mx::max(mx::abs(r)).item<float>();
    char line[512];
    std::snprintf(line, sizeof line, "%s rows %d: max |Δ| %.4g, max |y| %.4g", path.c_str(), rows, delta, top);
    if (!report.empty()) report += "\n";
    report += line;
  }
  return report;
}

}  // namespace tamsel::engine
