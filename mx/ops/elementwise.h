#pragma once
// Element-by-element arithmetic with broadcasting and mlx's type promotion, and the operators.
//
// Operators with a C++ number on one side treat the number as weakly typed, as mlx's Python and Swift
// front ends do: bf16_array * 0.5 stays bfloat16, int_array + 1 stays int32, int_array * 0.5 becomes
// float32. The named functions (add, multiply, …) take two arrays and promote by the table.
#include <type_traits>

#include "mx/core/array.h"

namespace tamsel::mx {

// Binary arithmetic; the result has the broadcast shape and the promoted type.
array add(const array& a, const array& b, StreamOrDevice s = {});
array subtract(const array& a, const array& b, StreamOrDevice s = {});
array multiply(const array& a, const array& b, StreamOrDevice s = {});
// True division; integer inputs give float32.
array divide(const array& a, const array& b, StreamOrDevice s = {});
array floor_divide(const array& a, const array& b, StreamOrDevice s = {});
// Remainder with the sign of the divisor (Python's %).
array remainder(const array& a, const array& b, StreamOrDevice s = {});
array maximum(const array& a, const array& b, StreamOrDevice s = {});
array minimum(const array& a, const array& b, StreamOrDevice s = {});
array power(const array& a, const array& b, StreamOrDevice s = {});
// log(exp(a) + exp(b)) without overflow.
array logaddexp(const array& a, const array& b, StreamOrDevice s = {});
array arctan2(const array& a, const array& b, StreamOrDevice s = {});

// Comparisons give bool.
array equal(const array& a, const array& b, StreamOrDevice s = {});
array not_equal(const array& a, const array& b, StreamOrDevice s = {});
array greater(const array& a, const array& b, StreamOrDevice s = {});
array greater_equal(const array& a, const array& b, StreamOrDevice s = {});
array less(const array& a, const array& b, StreamOrDevice s = {});
array less_equal(const array& a, const array& b, StreamOrDevice s = {});
array logical_and(const array& a, const array& b, StreamOrDevice s = {});
array logical_or(const array& a, const array& b, StreamOrDevice s = {});
array logical_not(const array& a, StreamOrDevice s = {});
// Integer and bool bitwise operations.
array bitwise_and(const array& a, const array& b, StreamOrDevice s = {});
array bitwise_or(const array& a, const array& b, StreamOrDevice s = {});
array bitwise_xor(const array& a, const array& b, StreamOrDevice s = {});
array left_shift(const array& a, const array& b, StreamOrDevice s = {});
array right_shift(const array& a, const array& b, StreamOrDevice s = {});
// Whether a and b have the same shape and values (as a bool scalar).
array array_equal(const array& a, const array& b, bool equal_nan = false, StreamOrDevice s = {});
// Elementwise |a - b| <= atol + rtol * |b|.
array isclose(const array& a, const array& b, double rtol = 1e-5, double atol = 1e-8, bool equal_nan = false,
              StreamOrDevice s = {});
array allclose(const array& a, const array& b, double rtol = 1e-5, double atol = 1e-8, bool equal_nan = false,
               StreamOrDevice s = {});

// x where condition is true, else y (all three broadcast; x and y promoted).
array where(const array& condition, const array& x, const array& y, StreamOrDevice s = {});
// a limited to [a_min, a_max] (either may be absent).
array clip(const array& a, const std::optional<array>& a_min, const std::optional<array>& a_max, StreamOrDevice s = {});

// Unary math. Functions that need a float (exp, log, sin, sqrt, …) turn integer inputs into float32.
array negative(const array& a, StreamOrDevice s = {});
array abs(const array& a, StreamOrDevice s = {});
array sign(const array& a, StreamOrDevice s = {});
array square(const array& a, StreamOrDevice s = {});
array sqrt(const array& a, StreamOrDevice s = {});
array rsqrt(const array& a, StreamOrDevice s = {});
array reciprocal(const array& a, StreamOrDevice s = {});
array exp(const array& a, StreamOrDevice s = {});
array expm1(const array& a, StreamOrDevice s = {});
array log(const array& a, StreamOrDevice s = {});
array log2(const array& a, StreamOrDevice s = {});
array log10(const array& a, StreamOrDevice s = {});
array log1p(const array& a, StreamOrDevice s = {});
array sin(const array& a, StreamOrDevice s = {});
array cos(const array& a, StreamOrDevice s = {});
array tan(const array& a, StreamOrDevice s = {});
array tanh(const array& a, StreamOrDevice s = {});
array arctan(const array& a, StreamOrDevice s = {});
array erf(const array& a, StreamOrDevice s = {});
array erfinv(const array& a, StreamOrDevice s = {});
// 1 / (1 + exp(-a)).
array sigmoid(const array& a, StreamOrDevice s = {});
array floor(const array& a, StreamOrDevice s = {});
array ceil(const array& a, StreamOrDevice s = {});
// Round half to even, to `decimals` places.
array round(const array& a, int decimals = 0, StreamOrDevice s = {});
array isnan(const array& a, StreamOrDevice s = {});
array isinf(const array& a, StreamOrDevice s = {});
array isfinite(const array& a, StreamOrDevice s = {});
array isposinf(const array& a, StreamOrDevice s = {});
array isneginf(const array& a, StreamOrDevice s = {});
// NaN to nan, +inf to posinf (largest finite by default), -inf to neginf.
array nan_to_num(const array& a, float nan = 0.0f, std::optional<float> posinf = std::nullopt,
                 std::optional<float> neginf = std::nullopt, StreamOrDevice s = {});
// The gradient barrier of mlx: the same values, a constant for value_and_grad (mx/grad).
array stop_gradient(const array& a, StreamOrDevice s = {});

namespace detail {
// A C++ number as an array of the type it takes next to `other` (the weak scalar rule above).
template <typename T>
array weak_scalar(T value, const array& other) {
  Dtype t = other.dtype();
  if constexpr (std::is_same_v<T, bool>) {
    return array(value, t);
  } else if constexpr (std::is_floating_point_v<T>) {
    return array(value, is_floating(t) ? t : float32);
  } else {
    return array(value, t == bool_ ? int32 : t);
  }
}
template <typename T>
concept Scalar = std::is_arithmetic_v<T>;
}  // namespace detail

inline array operator-(const array& a) { return negative(a); }
inline array operator!(const array& a) { return logical_not(a); }
inline array operator+(const array& a, const array& b) { return add(a, b); }
inline array operator-(const array& a, const array& b) { return subtract(a, b); }
inline array operator*(const array& a, const array& b) { return multiply(a, b); }
inline array operator/(const array& a, const array& b) { return divide(a, b); }
inline array operator%(const array& a, const array& b) { return remainder(a, b); }
inline array operator==(const array& a, const array& b) { return equal(a, b); }
inline array operator!=(const array& a, const array& b) { return not_equal(a, b); }
inline array operator<(const array& a, const array& b) { return less(a, b); }
inline array operator<=(const array& a, const array& b) { return less_equal(a, b); }
inline array operator>(const array& a, const array& b) { return greater(a, b); }
inline array operator>=(const array& a, const array& b) { return greater_equal(a, b); }
inline array operator&&(const array& a, const array& b) { return logical_and(a, b); }
inline array operator||(const array& a, const array& b) { return logical_or(a, b); }
inline array operator&(const array& a, const array& b) { return bitwise_and(a, b); }
inline array operator|(const array& a, const array& b) { return bitwise_or(a, b); }
inline array operator^(const array& a, const array& b) { return bitwise_xor(a, b); }
inline array operator<<(const array& a, const array& b) { return left_shift(a, b); }
inline array operator>>(const array& a, const array& b) { return right_shift(a, b); }

#define TAMSEL_MX_SCALAR_OPERATOR(op, fn)                                       \
  template <detail::Scalar T>                                                   \
  array operator op(const array& a, T b) {                                      \
    return fn(a, detail::weak_scalar(b, a));                                    \
  }                                                                             \
  template <detail::Scalar T>                                                   \
  array operator op(T a, const array& b) {                                      \
    return fn(detail::weak_scalar(a, b), b);                                    \
  }
TAMSEL_MX_SCALAR_OPERATOR(+, add)
TAMSEL_MX_SCALAR_OPERATOR(-, subtract)
TAMSEL_MX_SCALAR_OPERATOR(*, multiply)
TAMSEL_MX_SCALAR_OPERATOR(/, divide)
TAMSEL_MX_SCALAR_OPERATOR(%, remainder)
TAMSEL_MX_SCALAR_OPERATOR(==, equal)
TAMSEL_MX_SCALAR_OPERATOR(!=, not_equal)
TAMSEL_MX_SCALAR_OPERATOR(<, less)
TAMSEL_MX_SCALAR_OPERATOR(<=, less_equal)
TAMSEL_MX_SCALAR_OPERATOR(>, greater)
TAMSEL_MX_SCALAR_OPERATOR(>=, greater_equal)
#undef TAMSEL_MX_SCALAR_OPERATOR

}  // namespace tamsel::mx
