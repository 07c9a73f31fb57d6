#include "engine/encoder_stream/residual_layer_norm.h"

#include <vector>

#include "engine/encoder_stream/encoder_row_kernels.h"
#include "platform/base/check.h"
#include "mx/fast/custom_kernel.h"
#include "mx/kernels/dtype_dispatch.h"

namespace tamsel::engine {

namespace {

template <typename T>
void normaliseRows(const mx::fast::KernelCall& call, mx::array& h, mx::array& y) {
  const int64_t d = call.input("params").item<int32_t>();
  const float eps = call.input("fparams").item<float>();
  const std::vector<float> w = mx::astype(call.input("w"), mx::float32).to_vector<float>();
  const std::vector<float> b = mx::astype(call.input("b"), mx::float32).to_vector<float>();
  const int64_t rows = static_cast<int64_t>(h.size()) / d;
  mx::kernels::with_isa([&]<mx::kernels::Isa I>() {
    EncoderKernels::residualLayerNorm<I, T>(call.input("x").data<T>(), call.input("r").data<T>(), w.data(), b.data(),
                                            rows, d, eps, h.data<T>(), y.data<T>());
  });
}

std::vector<mx::array> residualLayerNormKernel(const mx::fast::KernelCall& call) {
  std::vector<mx::array> outputs = call.make_outputs();
  mx::dispatch_kernel_float_types(call.template_dtype("T"), "tamsel_residual_layer_norm", [&]<typename T>() { normaliseRows<T>(call, outputs[0], outputs[1]); });
  return outputs;
}

const mx::fast::CustomKernel& layerNormKernel() {
  static const mx::fast::CustomKernel object = [] {
    mx::fast::register_kernel("tamsel_residual_layer_norm", residualLayerNormKernel);
    return mx::fast::metal_kernel("tamsel_residual_layer_norm", {"x", "r", "w", "b", "params", "fparams"}, {"h", "y"});
  }();
  return object;
}

}  // namespace

ResidualLayerNorm::Params::Params(int64_t d, float eps)
    : d(d), params(mx::array({static_cast<int32_t>(d)})), fparams(mx::array({eps})) {
  TAMSEL_CHECK(d > 0 && d % 256 == 0 && d <= 8192, "ResidualLayerNorm: d must be a multiple of 256 up to 8192");
}

ResidualLayerNorm::Result ResidualLayerNorm::apply(const mx::array& x, const mx::array& r,
                                                   const mx::nn::LayerNorm& norm, const Params& params) {
  TAMSEL_CHECK(x.ndim() >= 1 && x.shape(static_cast<int>(x.ndim()) - 1) == params.d,
               "ResidualLayerNorm: the last axis of x must be params.d");
  TAMSEL_CHECK(r.shape() == x.shape() && r.dtype() == x.dtype(), "ResidualLayerNorm: r must have x's shape and dtype");
  const mx::array* weight = norm.find_parameter("weight");
  const mx::array* bias = norm.find_parameter("bias");
  TAMSEL_CHECK(weight != nullptr && bias != nullptr, "ResidualLayerNorm: the norm needs a weight and a bias");
  const int rows = static_cast<int>(x.size() / static_cast<size_t>(params.d));
  const int threads = static_cast<int>(params.d / 8);
  auto outputs = layerNormKernel()({x, r, *weight, *bias, params.params, params.fparams}, {x.shape(), x.shape()},
                                   {x.dtype(), x.dtype()}, {threads, rows, 1}, {threads, 1, 1}, {{"T", x.dtype()}});
  return Result{std::move(outputs[0]), std::move(outputs[1])};
}

}  // namespace tamsel::engine
