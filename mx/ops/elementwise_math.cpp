#include "mx/ops/elementwise.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mx/core/special.h"
#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

#define TAMSEL_MX_FLOAT_UNARY(name, expr, parallel_min)                                                     \
  array name(const array& a, StreamOrDevice) {                                                              \
    return unary<Out::same>(                                                                                \
        a, float_type(a), #name, []<typename C>(C x) requires std::is_floating_point_v<C> { return C(expr); }, \
        parallel_min);                                                                                      \
  }
TAMSEL_MX_FLOAT_UNARY(sqrt, std::sqrt(x), kParallelMin)
TAMSEL_MX_FLOAT_UNARY(rsqrt, C(1) / std::sqrt(x), kParallelMin)
TAMSEL_MX_FLOAT_UNARY(reciprocal, C(1) / x, kParallelMin)
TAMSEL_MX_FLOAT_UNARY(exp, std::exp(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(expm1, std::expm1(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(log, std::log(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(log2, std::log2(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(log10, std::log10(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(log1p, std::log1p(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(sin, std::sin(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(cos, std::cos(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(tan, std::tan(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(tanh, std::tanh(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(arctan, std::atan(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(erf, std::erf(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(erfinv, detail::erfinv_double(double(x)), kParallelMinCostly)
#undef TAMSEL_MX_FLOAT_UNARY

namespace {

using Floats16 = float __attribute__((vector_size(64)));
using Ints16 = int32_t __attribute__((vector_size(64)));

// e^x for |x| ≤ 80 in sixteen lanes: x = n·ln 2 + r with |r| ≤ ln 2 / 2 (ln 2 in two parts), e^r by a
// degree-6 polynomial, 2^n through the exponent bits; within two units of float32 roundoff.
inline Floats16 exp_lanes(Floats16 x) {
  constexpr float kRound = 12582912.0f;  // 1.5·2^23: adding it rounds to an integer, kept in the low bits
  const Floats16 t = x * 1.44269504088896341f + kRound;
  const Floats16 n = t - kRound;
  Floats16 r = x - n * 0.693359375f;
  r = r - n * -2.12194440e-4f;
  Floats16 p = r * 1.9875691500e-4f + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * (r * r) + r + 1.0f;
  const Ints16 scale = (((Ints16)t - 0x4b400000) + 127) << 23;  // vector casts keep the bits
  return p * (Floats16)scale;
}

// The logistic function; float32, bfloat16 and float16 elements sixteen at a time (the decoder's gates
// take millions a forward, where the scalar exp cost more than the products beside them), the rest of
// the types and elements beyond |x| ≤ 80 (where e^−x leaves the normal range) and NaN by the formula.
struct Sigmoid {
  template <typename C>
    requires std::is_floating_point_v<C>
  C operator()(C x) const {
    if (x >= C(0)) return C(1) / (C(1) + std::exp(-x));
    const C e = std::exp(x);  // below zero: e^x/(1 + e^x) keeps the results too small for 1/(1 + e^−x)
    return e / (C(1) + e);
  }
  template <typename T>
    requires(std::is_same_v<T, float> || std::is_same_v<T, bfloat16_t> || std::is_same_v<T, float16_t>)
  void run(const T* in, T* out, int64_t n) const {
    for (int64_t i0 = 0; i0 < n; i0 += 16) {
      const int64_t c = std::min<int64_t>(16, n - i0);
      alignas(64) float values[16] = {};
      detail::convert_run(in + i0, 1, values, 1, c);
      Floats16 x;
      std::memcpy(&x, values, sizeof x);
      const Floats16 clamped = x < -80.0f ? Floats16{} - 80.0f : x > 80.0f ? Floats16{} + 80.0f : x;
      const Floats16 y = 1.0f / (1.0f + exp_lanes(-clamped));
      std::memcpy(values, &y, sizeof y);
      for (int64_t i = 0; i < c; ++i)
        if (!(std::fabs(x[i]) <= 80.0f)) values[i] = (*this)(x[i]);
      detail::convert_run(values, 1, out + i0, 1, c);
    }
  }
};

}  // namespace

array sigmoid(const array& a, StreamOrDevice) {
  return unary<Out::same>(a, float_type(a), "sigmoid", Sigmoid{}, kParallelMinCostly);
}

}  // namespace tamsel::mx
