#include "engine/decoder/residual_norm.h"

#include <vector>

#include "engine/decoder/decoder_row_kernels.h"
#include "platform/base/check.h"
#include "mx/fast/custom_kernel.h"
#include "mx/kernels/dtype_dispatch.h"

namespace tamsel::engine::ResidualNorm {

namespace {

template <typename T>
void run(const mx::fast::KernelCall& call, std::vector<mx::array>& out) {
  const int D = call.input("params").item<int32_t>();
  const float eps = call.input("fparams").item<float>();
  const std::vector<float> w = call.input("w").to_vector<float>();
  const int64_t rows = static_cast<int64_t>(call.input("x").size()) / D;
  mx::kernels::with_isa([&]<mx::kernels::Isa I>() {
    DecoderKernels::residualRmsNorm<I, T>(call.input("x").data<T>(), call.input("r").data<T>(), w.data(), rows, D, eps,
                                          out[0].data<T>(), out[1].data<T>());
  });
}

const mx::fast::CustomKernel& kernel() {
  static const mx::fast::CustomKernel k = [] {
    mx::fast::register_kernel("tamsel_residual_rms_norm", [](const mx::fast::KernelCall& call) {
      std::vector<mx::array> out = call.make_outputs();
      mx::dispatch_kernel_float_types(call.template_dtype("T"), "tamsel_residual_rms_norm",
                                      [&]<typename T>() { run<T>(call, out); });
      return out;
    });
    return mx::fast::metal_kernel("tamsel_residual_rms_norm", {"x", "r", "w", "params", "fparams"}, {"h", "y"});
  }();
  return k;
}

}  // namespace

Params::Params(int64_t d_, float eps) : d(d_) {
  TAMSEL_CHECK(d > 0 && d % 128 == 0 && d <= 4096, "residual norm: width must be a multiple of 128 up to 4096");
  params = mx::array({static_cast<int32_t>(d)});
  fparams = mx::array({eps});
}

std::pair<mx::array, mx::array> apply(const mx::array& x, const mx::array& r, const mx::array& weight,
                                      const Params& params) {
  TAMSEL_CHECK(x.ndim() > 0 && x.shape(-1) == params.d, "residual norm: the last axis must be the width");
  TAMSEL_CHECK(r.shape() == x.shape() && r.dtype() == x.dtype(), "residual norm: x and r differ in shape or type");
  const int threads = static_cast<int>(params.d / 4);
  const int rows = static_cast<int>(x.size() / static_cast<size_t>(params.d));
  auto out = kernel()({x, r, weight, params.params, params.fparams}, {x.shape(), x.shape()}, {x.dtype(), x.dtype()},
                      {threads, rows, 1}, {threads, 1, 1}, {{"T", x.dtype()}});
  return {out[0], out[1]};
}

}  // namespace tamsel::engine::ResidualNorm
