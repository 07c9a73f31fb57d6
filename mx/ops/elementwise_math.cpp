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
TAMSEL_MX_FLOAT_UNARY(erfinv, detail::erfinv_double(double(x)), kParallelMinCostly)
#undef TAMSEL_MX_FLOAT_UNARY

namespace {

// The lanes are as wide as the build's widest vectors: GCC takes wider ones apart, and their comparisons
// element by element, several times slower than the arithmetic around them.
#if defined(__AVX512F__)
constexpr int kLanes = 16;
#elif defined(__AVX__)
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif
using Floats = float __attribute__((vector_size(4 * kLanes)));
using Ints = int32_t __attribute__((vector_size(4 * kLanes)));

// e^x for |x| ≤ 80 in each lane: x = n·ln 2 + r with |r| ≤ ln 2 / 2 (ln 2 in two parts), e^r by a
// degree-6 polynomial, 2^n through the exponent bits; within two units of float32 roundoff.
inline Floats exp_lanes(Floats x) {
  constexpr float kRound = 12582912.0f;  // 1.5·2^23: adding it rounds to an integer, kept in the low bits
  const Floats t = x * 1.44269504088896341f + kRound;
  const Floats n = t - kRound;
  Floats r = x - n * 0.693359375f;
  r = r - n * -2.12194440e-4f;
  Floats p = r * 1.9875691500e-4f + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * (r * r) + r + 1.0f;
  const Ints scale = (((Ints)t - 0x4b400000) + 127) << 23;  // vector casts keep the bits
  return p * (Floats)scale;
}

// Lane by lane, where `mask` is set (a comparison's all-ones lanes) y, else z.
inline Floats select(Ints mask, Floats y, Floats z) { return (Floats)(((Ints)y & mask) | ((Ints)z & ~mask)); }

// Each lane between lo and hi (NaN lanes come out as one of the two).
inline Floats clamp(Floats x, float lo, float hi) {
  return select(x < lo, Floats{} + lo, select(x > hi, Floats{} + hi, x));
}

// Sixteen elements at a time as float32 lanes through `lanes`, kLanes a call, converted from and back to
// T; an element outside what the lanes handle (`in_range` false: beyond their range, NaN) comes from
// `scalar`.
template <typename T, typename Lanes, typename InRange, typename Scalar>
void sixteen_at_a_time(const T* in, T* out, int64_t n, Lanes lanes, InRange in_range, Scalar scalar) {
  for (int64_t i0 = 0; i0 < n; i0 += 16) {
    const int64_t c = std::min<int64_t>(16, n - i0);
    alignas(64) float values[16] = {}, results[16];
    detail::convert_run(in + i0, 1, values, 1, c);
    for (int j = 0; j < 16; j += kLanes) {
      Floats x;
      std::memcpy(&x, values + j, sizeof x);
      const Floats y = lanes(x);
      std::memcpy(results + j, &y, sizeof y);
    }
    for (int64_t i = 0; i < c; ++i)
      if (!in_range(values[i])) results[i] = scalar(values[i]);
    detail::convert_run(results, 1, out + i0, 1, c);
  }
}

template <typename T>
concept LaneElement = std::is_same_v<T, float> || std::is_same_v<T, bfloat16_t> || std::is_same_v<T, float16_t>;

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
  template <LaneElement T>
  void run(const T* in, T* out, int64_t n) const {
    sixteen_at_a_time(
        in, out, n, [](Floats x) { return 1.0f / (1.0f + exp_lanes(-clamp(x, -80.0f, 80.0f))); },
        [](float x) { return std::fabs(x) <= 80.0f; }, *this);
  }
};

// erf(x) in each lane, within three units of float32 roundoff: for |x| ≤ 1, x·P(x²); above,
// 1 − e^−x²·Q(1/|x|), Q fitted to erfc(x)·e^x² on [1, 4]; from |x| = 4 on the float32 result is ±1.
inline Floats erf_lanes(Floats x) {
  const Ints sign = (Ints)x & int32_t(0x80000000);
  const Floats a = (Floats)((Ints)x ^ sign);
  const Floats a2 = a * a;
  Floats p = a2 * 7.847262e-05f - 0.0008008193f;
  p = p * a2 + 0.0051880996f;
  p = p * a2 - 0.026853692f;
  p = p * a2 + 0.112835824f;
  p = p * a2 - 0.37612626f;
  p = p * a2 + 1.1283791f;
  const Floats near = a * p;
  const Floats b = clamp(a, 1.0f, 4.0f);
  const Floats t = 1.0f / b;
  Floats q = t * -0.010076414f + 0.031659234f;
  q = q * t + 0.017203914f;
  q = q * t - 0.2342589f;
  q = q * t + 0.4915411f;
  q = q * t - 0.46924677f;
  q = q * t + 0.041353755f;
  q = q * t + 0.55914414f;
  q = q * t + 0.00026351225f;
  const Floats far = 1.0f - exp_lanes(-(b * b)) * q;
  // The sign by its bit: the same as negating.
  return (Floats)((Ints)select(a <= 1.0f, near, far) ^ sign);
}

// The error function; float32, bfloat16 and float16 elements sixteen at a time (the encoders' GELU
// takes one per hidden unit and row, where libm's erf was most of the activation's time), NaN and the
// other types by libm.
struct Erf {
  template <typename C>
    requires std::is_floating_point_v<C>
  C operator()(C x) const {
    return std::erf(x);
  }
  template <LaneElement T>
  void run(const T* in, T* out, int64_t n) const {
    sixteen_at_a_time(
        in, out, n, [](Floats x) { return erf_lanes(x); }, [](float x) { return x == x; }, *this);
  }
};

}  // namespace

array sigmoid(const array& a, StreamOrDevice) {
  return unary<Out::same>(a, float_type(a), "sigmoid", Sigmoid{}, kParallelMinCostly);
}

array erf(const array& a, StreamOrDevice) { return unary<Out::same>(a, float_type(a), "erf", Erf{}, kParallelMinCostly); }

}  // namespace tamsel::mx
