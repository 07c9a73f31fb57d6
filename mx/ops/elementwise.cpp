#include "mx/ops/elementwise.h"

#include <cmath>
#include <limits>

#include "mx/core/convert.h"
#include "mx/core/special.h"
#include "mx/ops/creation.h"
#include "mx/ops/internal.h"
#include "mx/ops/reduction.h"
#include "mx/ops/shape.h"

namespace tamsel::mx {

namespace {

using detail::compute_t;

constexpr int64_t kParallelMin = 1 << 16;

// Writes op(a[i], b[i]) into out for the broadcast shape of a and b, which already have type T.
template <typename T, typename U, typename Op>
void binary_loop(const array& a, const array& b, array& out, Op op) {
  using C = compute_t<T>;
  const T* pa = a.data<T>();
  const T* pb = b.data<T>();
  U* po = out.data<U>();
  auto run = [&](const T* x, int64_t sx, const T* y, int64_t sy, U* o, int64_t so, int64_t n) {
    if (so == 1 && sx == 1 && sy == 1) {
      for (int64_t i = 0; i < n; ++i) o[i] = U(op(C(x[i]), C(y[i])));
    } else if (so == 1 && sx == 0 && sy == 1) {
      C xv = C(x[0]);
      for (int64_t i = 0; i < n; ++i) o[i] = U(op(xv, C(y[i])));
    } else if (so == 1 && sx == 1 && sy == 0) {
      C yv = C(y[0]);
      for (int64_t i = 0; i < n; ++i) o[i] = U(op(C(x[i]), yv));
    } else {
      for (int64_t i = 0; i < n; ++i) o[i * so] = U(op(C(x[i * sx]), C(y[i * sy])));
    }
  };
  int64_t n = static_cast<int64_t>(out.size());
  bool flat_a = a.flags().row_contiguous && (a.size() == out.size() || a.size() == 1);
  bool flat_b = b.flags().row_contiguous && (b.size() == out.size() || b.size() == 1);
  if (flat_a && flat_b) {
    int64_t sa = a.size() == 1 ? 0 : 1, sb = b.size() == 1 ? 0 : 1;
    parallel_for(n, kParallelMin, [&](int64_t lo, int64_t hi) {
      run(pa + lo * sa, sa, pb + lo * sb, sb, po + lo, 1, hi - lo);
    });
    return;
  }
  array va = detail::broadcast_view(a, out.shape());
  array vb = detail::broadcast_view(b, out.shape());
  auto layout = detail::collapse<3>(out.shape(), {&va.strides(), &vb.strides(), &out.strides()});
  const T* qa = va.data<T>();
  const T* qb = vb.data<T>();
  detail::for_each_run(
      layout,
      [&](const std::array<int64_t, 3>& off, int64_t len, const std::array<int64_t, 3>& st) {
        run(qa + off[0], st[0], qb + off[1], st[1], po + off[2], st[2], len);
      },
      kParallelMin);
}

template <typename T, typename U, typename Op>
void unary_loop(const array& a, array& out, Op op) {
  using C = compute_t<T>;
  const T* pa = a.data<T>();
  U* po = out.data<U>();
  if (a.flags().row_contiguous) {
    parallel_for(static_cast<int64_t>(out.size()), kParallelMin, [&](int64_t lo, int64_t hi) {
      for (int64_t i = lo; i < hi; ++i) po[i] = U(op(C(pa[i])));
    });
    return;
  }
  auto layout = detail::collapse<2>(out.shape(), {&a.strides(), &out.strides()});
  detail::for_each_run(
      layout,
      [&](const std::array<int64_t, 2>& off, int64_t len, const std::array<int64_t, 2>& st) {
        for (int64_t i = 0; i < len; ++i) po[off[1] + i * st[1]] = U(op(C(pa[off[0] + i * st[0]])));
      },
      kParallelMin);
}

enum class Out { same, boolean };

// Applies op over the broadcast of a and b computed in type `t`, giving type t (or bool).
template <typename Op>
array binary(const array& a, const array& b, Dtype t, Out out_kind, const char* name, Op op) {
  Shape shape = a.shape() == b.shape() ? a.shape() : broadcast_shapes(a.shape(), b.shape());
  array ca = astype(a, t);
  array cb = astype(b, t);
  array out = array::empty(shape, out_kind == Out::boolean ? bool_ : t);
  if (out.size() == 0) return out;
  detail::dispatch(t, [&]<typename T>() {
    using C = compute_t<T>;
    if constexpr (requires(C x) { op(x, x); }) {
      if (out_kind == Out::boolean) {
        binary_loop<T, bool>(ca, cb, out, op);
      } else {
        binary_loop<T, T>(ca, cb, out, op);
      }
    } else {
      fail(std::string("[") + name + "] Not supported for arrays of type " + dtype_name(t) + ".");
    }
  });
  return out;
}

template <typename Op>
array unary(const array& a, Dtype t, Out out_kind, const char* name, Op op) {
  array ca = astype(a, t);
  array out = array::empty(a.shape(), out_kind == Out::boolean ? bool_ : t);
  if (out.size() == 0) return out;
  detail::dispatch(t, [&]<typename T>() {
    using C = compute_t<T>;
    if constexpr (requires(C x) { op(x); }) {
      if (out_kind == Out::boolean) {
        unary_loop<T, bool>(ca, out, op);
      } else {
        unary_loop<T, T>(ca, out, op);
      }
    } else {
      fail(std::string("[") + name + "] Not supported for arrays of type " + dtype_name(t) + ".");
    }
  });
  return out;
}

template <typename C>
constexpr bool is_signed_int = std::is_integral_v<C> && std::is_signed_v<C> && !std::is_same_v<C, bool>;

// Wrapping integer arithmetic (no undefined overflow).
template <typename C>
C wrap_add(C x, C y) {
  if constexpr (is_signed_int<C>) {
    using UC = std::make_unsigned_t<C>;
    return C(UC(x) + UC(y));
  } else {
    return C(x + y);
  }
}
template <typename C>
C wrap_sub(C x, C y) {
  if constexpr (is_signed_int<C>) {
    using UC = std::make_unsigned_t<C>;
    return C(UC(x) - UC(y));
  } else {
    return C(x - y);
  }
}
template <typename C>
C wrap_mul(C x, C y) {
  if constexpr (is_signed_int<C>) {
    using UC = std::make_unsigned_t<C>;
    return C(UC(x) * UC(y));
  } else if constexpr (std::is_same_v<C, bool>) {
    return x && y;
  } else {
    return C(x * y);
  }
}

Dtype float_type(const array& a) { return at_least_float(a.dtype()); }
Dtype float_type(const array& a, const array& b) { return at_least_float(promote_types(a.dtype(), b.dtype())); }
Dtype promoted(const array& a, const array& b) { return promote_types(a.dtype(), b.dtype()); }

template <typename C>
C nan_max(C x, C y) {
  if constexpr (std::is_floating_point_v<C>) {
    if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<C>::quiet_NaN();
  }
  return x > y ? x : y;
}
template <typename C>
C nan_min(C x, C y) {
  if constexpr (std::is_floating_point_v<C>) {
    if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<C>::quiet_NaN();
  }
  return x < y ? x : y;
}

}  // namespace

// Binary arithmetic.
array add(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "add", []<typename C>(C x, C y) { return wrap_add(x, y); });
}
array subtract(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "subtract", []<typename C>(C x, C y) { return wrap_sub(x, y); });
}
array multiply(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "multiply", []<typename C>(C x, C y) { return wrap_mul(x, y); });
}
array divide(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, float_type(a, b), Out::same, "divide", []<typename C>(C x, C y)
                  requires std::is_floating_point_v<C> { return x / y; });
}
array floor_divide(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "floor_divide", []<typename C>(C x, C y) -> C {
    if constexpr (std::is_floating_point_v<C>) {
      return std::floor(x / y);
    } else if constexpr (std::is_same_v<C, bool>) {
      return x;
    } else {
      if (y == 0) return 0;
      if constexpr (std::is_signed_v<C>) {
        if (y == C(-1)) return wrap_sub(C(0), x);
        C q = x / y;
        if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
        return q;
      } else {
        return x / y;
      }
    }
  });
}
array remainder(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "remainder", []<typename C>(C x, C y) -> C {
    if constexpr (std::is_floating_point_v<C>) {
      C r = std::fmod(x, y);
      if (r != 0 && ((r < 0) != (y < 0))) r += y;
      return r;
    } else if constexpr (std::is_same_v<C, bool>) {
      return false;
    } else {
      if (y == 0) return 0;
      if constexpr (std::is_signed_v<C>) {
        if (y == C(-1)) return 0;
        C r = x % y;
        if (r != 0 && ((r < 0) != (y < 0))) r += y;
        return r;
      } else {
        return x % y;
      }
    }
  });
}
array maximum(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "maximum", []<typename C>(C x, C y) { return nan_max(x, y); });
}
array minimum(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "minimum", []<typename C>(C x, C y) { return nan_min(x, y); });
}
array power(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "power", []<typename C>(C x, C y) -> C {
    if constexpr (std::is_floating_point_v<C>) {
      return std::pow(x, y);
    } else if constexpr (std::is_same_v<C, bool>) {
      return x || !y;
    } else {
      if constexpr (std::is_signed_v<C>) {
        if (y < 0) return x == 1 ? 1 : (x == -1 ? (y % 2 ? -1 : 1) : 0);
      }
      C r = 1, base = x;
      for (auto e = y; e > 0; e >>= 1) {
        if (e & 1) r = wrap_mul(r, base);
        base = wrap_mul(base, base);
      }
      return r;
    }
  });
}
array logaddexp(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, float_type(a, b), Out::same, "logaddexp", []<typename C>(C x, C y) -> C
                  requires std::is_floating_point_v<C> {
    if (std::isinf(x) && x == y) return x;
    C m = std::max(x, y);
    return m + std::log1p(std::exp(-std::abs(x - y)));
  });
}
array arctan2(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, float_type(a, b), Out::same, "arctan2", []<typename C>(C x, C y)
                  requires std::is_floating_point_v<C> { return std::atan2(x, y); });
}

// Comparisons and logic.
array equal(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::boolean, "equal", [](auto x, auto y) { return x == y; });
}
array not_equal(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::boolean, "not_equal", [](auto x, auto y) { return x != y; });
}
array greater(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::boolean, "greater", [](auto x, auto y) { return x > y; });
}
array greater_equal(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::boolean, "greater_equal", [](auto x, auto y) { return x >= y; });
}
array less(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::boolean, "less", [](auto x, auto y) { return x < y; });
}
array less_equal(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::boolean, "less_equal", [](auto x, auto y) { return x <= y; });
}
array logical_and(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, bool_, Out::same, "logical_and", [](bool x, bool y) { return x && y; });
}
array logical_or(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, bool_, Out::same, "logical_or", [](bool x, bool y) { return x || y; });
}
array logical_not(const array& a, StreamOrDevice) {
  return unary(a, bool_, Out::same, "logical_not", [](bool x) { return !x; });
}

template <typename C>
concept IntegerLike = std::is_integral_v<C>;

array bitwise_and(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "bitwise_and", []<IntegerLike C>(C x, C y) { return C(x & y); });
}
array bitwise_or(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "bitwise_or", []<IntegerLike C>(C x, C y) { return C(x | y); });
}
array bitwise_xor(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "bitwise_xor", []<IntegerLike C>(C x, C y) { return C(x ^ y); });
}
array left_shift(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "left_shift", []<IntegerLike C>(C x, C y) -> C {
    if constexpr (std::is_same_v<C, bool>) {
      return x && !y;
    } else {
      using UC = std::make_unsigned_t<C>;
      return y < 0 || y >= C(sizeof(C) * 8) ? C(0) : C(UC(x) << y);
    }
  });
}
array right_shift(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "right_shift", []<IntegerLike C>(C x, C y) -> C {
    if constexpr (std::is_same_v<C, bool>) {
      return x && !y;
    } else {
      if (y < 0 || y >= C(sizeof(C) * 8)) return x < 0 ? C(-1) : C(0);
      return C(x >> y);
    }
  });
}

array array_equal(const array& a, const array& b, bool equal_nan, StreamOrDevice s) {
  if (a.shape() != b.shape()) return array(false);
  if (equal_nan) {
    array both_nan = logical_and(isnan(a), isnan(b), s);
    return all(logical_or(equal(a, b, s), both_nan, s), s);
  }
  return all(equal(a, b, s), s);
}

array isclose(const array& a, const array& b, double rtol, double atol, bool equal_nan, StreamOrDevice) {
  Dtype t = float_type(a, b);
  return binary(a, b, t == float64 ? float64 : float32, Out::boolean, "isclose",
                [=]<typename C>(C x, C y) -> bool requires std::is_floating_point_v<C> {
                  if (std::isnan(x) || std::isnan(y)) return equal_nan && std::isnan(x) && std::isnan(y);
                  if (std::isinf(x) || std::isinf(y)) return x == y;
                  return std::abs(x - y) <= C(atol) + C(rtol) * std::abs(y);
                });
}

array allclose(const array& a, const array& b, double rtol, double atol, bool equal_nan, StreamOrDevice s) {
  return all(isclose(a, b, rtol, atol, equal_nan, s), s);
}

array where(const array& condition, const array& x, const array& y, StreamOrDevice) {
  Dtype t = promote_types(x.dtype(), y.dtype());
  Shape shape = broadcast_shapes(broadcast_shapes(condition.shape(), x.shape()), y.shape());
  array c = detail::broadcast_view(astype(condition, bool_), shape);
  array vx = detail::broadcast_view(astype(x, t), shape);
  array vy = detail::broadcast_view(astype(y, t), shape);
  array out = array::empty(shape, t);
  if (out.size() == 0) return out;
  auto layout = detail::collapse<4>(shape, {&c.strides(), &vx.strides(), &vy.strides(), &out.strides()});
  detail::dispatch(t, [&]<typename T>() {
    const bool* pc = c.data<bool>();
    const T* px = vx.data<T>();
    const T* py = vy.data<T>();
    T* po = out.data<T>();
    detail::for_each_run(
        layout,
        [&](const std::array<int64_t, 4>& off, int64_t n, const std::array<int64_t, 4>& st) {
          for (int64_t i = 0; i < n; ++i) {
            po[off[3] + i * st[3]] = pc[off[0] + i * st[0]] ? px[off[1] + i * st[1]] : py[off[2] + i * st[2]];
          }
        },
        kParallelMin);
  });
  return out;
}

array clip(const array& a, const std::optional<array>& a_min, const std::optional<array>& a_max, StreamOrDevice s) {
  if (!a_min && !a_max) fail("[clip] At most one of a_min and a_max may be None.");
  array out = a;
  if (a_min) out = maximum(out, *a_min, s);
  if (a_max) out = minimum(out, *a_max, s);
  return out;
}

// Unary math.
array negative(const array& a, StreamOrDevice) {
  if (a.dtype() == bool_) fail("[negative] Not supported for bool, use logical_not instead.");
  return unary(a, a.dtype(), Out::same, "negative", []<typename C>(C x) { return wrap_sub(C(0), x); });
}
array abs(const array& a, StreamOrDevice) {
  return unary(a, a.dtype(), Out::same, "abs", []<typename C>(C x) -> C {
    if constexpr (std::is_unsigned_v<C> || std::is_same_v<C, bool>) {
      return x;
    } else if constexpr (std::is_floating_point_v<C>) {
      return std::abs(x);
    } else {
      return x < 0 ? wrap_sub(C(0), x) : x;
    }
  });
}
array sign(const array& a, StreamOrDevice) {
  return unary(a, a.dtype(), Out::same, "sign", []<typename C>(C x) -> C {
    if constexpr (std::is_same_v<C, bool>) {
      return x;
    } else if constexpr (std::is_floating_point_v<C>) {
      return std::isnan(x) ? x : C((x > 0) - (x < 0));
    } else {
      return C((x > 0) - (x < C(0)));
    }
  });
}
array square(const array& a, StreamOrDevice) {
  return unary(a, a.dtype(), Out::same, "square", []<typename C>(C x) { return wrap_mul(x, x); });
}

#define TAMSEL_MX_FLOAT_UNARY(name, expr)                                                                   \
  array name(const array& a, StreamOrDevice) {                                                              \
    return unary(a, float_type(a), Out::same, #name, []<typename C>(C x) requires std::is_floating_point_v<C> { \
      return C(expr);                                                                                       \
    });                                                                                                     \
  }
TAMSEL_MX_FLOAT_UNARY(sqrt, std::sqrt(x))
TAMSEL_MX_FLOAT_UNARY(rsqrt, C(1) / std::sqrt(x))
TAMSEL_MX_FLOAT_UNARY(reciprocal, C(1) / x)
TAMSEL_MX_FLOAT_UNARY(exp, std::exp(x))
TAMSEL_MX_FLOAT_UNARY(expm1, std::expm1(x))
TAMSEL_MX_FLOAT_UNARY(log, std::log(x))
TAMSEL_MX_FLOAT_UNARY(log2, std::log2(x))
TAMSEL_MX_FLOAT_UNARY(log10, std::log10(x))
TAMSEL_MX_FLOAT_UNARY(log1p, std::log1p(x))
TAMSEL_MX_FLOAT_UNARY(sin, std::sin(x))
TAMSEL_MX_FLOAT_UNARY(cos, std::cos(x))
TAMSEL_MX_FLOAT_UNARY(tan, std::tan(x))
TAMSEL_MX_FLOAT_UNARY(tanh, std::tanh(x))
TAMSEL_MX_FLOAT_UNARY(arctan, std::atan(x))
TAMSEL_MX_FLOAT_UNARY(erf, std::erf(x))
TAMSEL_MX_FLOAT_UNARY(erfinv, detail::erfinv_double(double(x)))
TAMSEL_MX_FLOAT_UNARY(sigmoid, C(1) / (C(1) + std::exp(-x)))
#undef TAMSEL_MX_FLOAT_UNARY

array floor(const array& a, StreamOrDevice) {
  if (!is_floating(a.dtype())) return a;
  return unary(a, a.dtype(), Out::same, "floor", []<typename C>(C x) requires std::is_floating_point_v<C> {
    return std::floor(x);
  });
}
array ceil(const array& a, StreamOrDevice) {
  if (!is_floating(a.dtype())) return a;
  return unary(a, a.dtype(), Out::same, "ceil", []<typename C>(C x) requires std::is_floating_point_v<C> {
    return std::ceil(x);
  });
}
array round(const array& a, int decimals, StreamOrDevice) {
  if (!is_floating(a.dtype())) return a;
  double scale = std::pow(10.0, decimals);
  return unary(a, a.dtype(), Out::same, "round", [=]<typename C>(C x) requires std::is_floating_point_v<C> {
    return decimals == 0 ? std::nearbyint(x) : C(std::nearbyint(double(x) * scale) / scale);
  });
}

#define TAMSEL_MX_FLOAT_TEST(name, expr)                                                           \
  array name(const array& a, StreamOrDevice) {                                                     \
    if (!is_floating(a.dtype())) return zeros(a.shape(), bool_);                                   \
    return unary(a, a.dtype(), Out::boolean, #name, []<typename C>(C x) requires std::is_floating_point_v<C> { \
      return bool(expr);                                                                           \
    });                                                                                            \
  }
TAMSEL_MX_FLOAT_TEST(isnan, std::isnan(x))
TAMSEL_MX_FLOAT_TEST(isinf, std::isinf(x))
TAMSEL_MX_FLOAT_TEST(isposinf, std::isinf(x) && x > 0)
TAMSEL_MX_FLOAT_TEST(isneginf, std::isinf(x) && x < 0)
#undef TAMSEL_MX_FLOAT_TEST

array isfinite(const array& a, StreamOrDevice) {
  if (!is_floating(a.dtype())) return ones(a.shape(), bool_);
  return unary(a, a.dtype(), Out::boolean, "isfinite", []<typename C>(C x) requires std::is_floating_point_v<C> {
    return bool(std::isfinite(x));
  });
}

array nan_to_num(const array& a, float nan, std::optional<float> posinf, std::optional<float> neginf, StreamOrDevice) {
  if (!is_floating(a.dtype())) return a;
  return detail::dispatch_float(a.dtype(), "nan_to_num", [&]<typename T>() {
    double big = a.dtype() == float16 ? 65504.0
                 : a.dtype() == bfloat16 ? 3.3895313892515355e38
                 : a.dtype() == float32 ? double(std::numeric_limits<float>::max())
                                        : std::numeric_limits<double>::max();
    double pos = posinf ? double(*posinf) : big;
    double neg = neginf ? double(*neginf) : -big;
    return unary(a, a.dtype(), Out::same, "nan_to_num", [=]<typename C>(C x) requires std::is_floating_point_v<C> {
      if (std::isnan(x)) return C(nan);
      if (std::isinf(x)) return C(x > 0 ? pos : neg);
      return x;
    });
  });
}

array stop_gradient(const array& a, StreamOrDevice) { return a; }

}  // namespace tamsel::mx
