#include "engine/decoder/qkv_epilogue.h"

#include <limits>
#include <vector>

#include "engine/decoder/decoder_row_kernels.h"
#include "platform/base/check.h"
#include "mx/fast/custom_kernel.h"
#include "mx/kernels/dtype_dispatch.h"

namespace tamsel::engine::QKVEpilogue {

namespace {

constexpr int kD = static_cast<int>(headDim);

int32_t fit32(int64_t v) {
  TAMSEL_CHECK(v >= 0 && v <= std::numeric_limits<int32_t>::max(), "qkv epilogue: a count exceeds 32 bits");
  return static_cast<int32_t>(v);
}

template <typename T>
void run(const mx::fast::KernelCall& call, std::vector<mx::array>& out, bool withQueries) {
  const std::vector<int32_t> p = call.input("params").to_vector<int32_t>();
  const DecoderKernels::EpilogueShape shape{p.at(0), p.at(1), p.at(2), call.input("fparams").item<float>()};
  const std::vector<float> kNorm = call.input("k_norm").to_vector<float>();
  const std::vector<float> qNorm = withQueries ? call.input("q_norm").to_vector<float>() : std::vector<float>();
  T* qo = withQueries ? out[0].data<T>() : nullptr;
  T* ko = out[withQueries ? 1 : 0].data<T>();
  T* vo = out[withQueries ? 2 : 1].data<T>();
  mx::kernels::with_isa([&]<mx::kernels::Isa I>() {
    DecoderKernels::qkvEpilogue<I, T>(call.input("qkv").data<T>(), withQueries ? qNorm.data() : nullptr, kNorm.data(),
                                      shape, qo, ko, vo);
  });
}

std::vector<mx::array> epilogue(const mx::fast::KernelCall& call, bool withQueries) {
  std::vector<mx::array> out = call.make_outputs();
  mx::dispatch_kernel_float_types(call.template_dtype("T"), "tamsel_qkv_epilogue",
                                  [&]<typename T>() { run<T>(call, out, withQueries); });
  return out;
}

const mx::fast::CustomKernel& qkvKernel() {
  static const mx::fast::CustomKernel k = [] {
    mx::fast::register_kernel("tamsel_qkv_epilogue", [](const mx::fast::KernelCall& c) { return epilogue(c, true); });
    return mx::fast::metal_kernel("tamsel_qkv_epilogue", {"qkv", "q_norm", "k_norm", "params", "fparams"},
                                  {"qo", "ko", "vo"});
  }();
  return k;
}

const mx::fast::CustomKernel& kvKernel() {
  static const mx::fast::CustomKernel k = [] {
    mx::fast::register_kernel("tamsel_kv_epilogue", [](const mx::fast::KernelCall& c) { return epilogue(c, false); });
    return mx::fast::metal_kernel("tamsel_kv_epilogue", {"qkv", "k_norm", "params", "fparams"}, {"ko", "vo"});
  }();
  return k;
}

void checkInput(const mx::array& qkv, const Params& params) {
  const size_t expected = static_cast<size_t>(params.rows) * static_cast<size_t>(params.nHeads + 2 * params.nKVHeads) * kD;
  TAMSEL_CHECK(qkv.size() == expected && qkv.ndim() >= 2 && qkv.shape(-2) == params.rows,
               "qkv epilogue: input does not match the parameters");
}

}  // namespace

Params::Params(const Qwen3DecoderConfig& config, int64_t rows_)
    : nHeads(config.nHeads), nKVHeads(config.nKVHeads), rows(rows_) {
  TAMSEL_CHECK(config.headDim == kD, "qkv epilogue: head dimension must be 128");
  std::vector<int32_t> p{fit32(nHeads), fit32(nKVHeads), fit32(rows)};
  params = mx::array(p.begin(), {3}, mx::int32);
  fparams = mx::array({config.rmsNormEps});
}

std::tuple<mx::array, mx::array, mx::array> split(const mx::array& qkv, const mx::array& qNorm, const mx::array& kNorm,
                                                   const Params& params) {
  checkInput(qkv, params);
  const int T = static_cast<int>(params.rows), NH = static_cast<int>(params.nHeads),
            NKV = static_cast<int>(params.nKVHeads);
  auto out = qkvKernel()({qkv, qNorm, kNorm, params.params, params.fparams},
                         {{1, NH, T, kD}, {1, NKV, T, kD}, {1, NKV, T, kD}}, {qkv.dtype(), qkv.dtype(), qkv.dtype()},
                         {32, T * (NH + 2 * NKV), 1}, {32, 1, 1}, {{"T", qkv.dtype()}});
  return {out[0], out[1], out[2]};
}

std::pair<mx::array, mx::array> splitKeys(const mx::array& qkv, const mx::array& kNorm, const Params& params) {
  checkInput(qkv, params);
  const int T = static_cast<int>(params.rows), NKV = static_cast<int>(params.nKVHeads);
  auto out = kvKernel()({qkv, kNorm, params.params, params.fparams}, {{1, NKV, T, kD}, {1, NKV, T, kD}},
                        {qkv.dtype(), qkv.dtype()}, {32, T * 2 * NKV, 1}, {32, 1, 1}, {{"T", qkv.dtype()}});
  return {out[0], out[1]};
}

}  // namespace tamsel::engine::QKVEpilogue
