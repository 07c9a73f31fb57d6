#pragma once
// Internal to the elementwise operations: the typed loops every unary and binary operation runs and
// the integer and NaN rules they share. The operations are spread over several sources
// (elementwise_*.cpp) because each instantiates these loops for every type it accepts.
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "mx/core/convert.h"
#include "mx/grad/rules.h"
#include "mx/ops/creation.h"
#include "mx/ops/internal.h"
#include "mx/ops/shape.h"

namespace tamsel::mx::elementwise {

using detail::compute_t;

constexpr int64_t kParallelMin = 1 << 16;
// The same for operations that cost tens of nanoseconds an element (exp, erf, sigmoid and the like):
// a decoder forward of 19 rows has gates of 58,368 elements, whose sigmoid would otherwise keep one
// core busy for a fifth of a millisecond while the other waits.
constexpr int64_t kParallelMinCostly = 1 << 12;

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
void unary_loop(const array& a, array& out, Op op, int64_t parallel_min) {
  using C = compute_t<T>;
  const T* pa = a.data<T>();
  U* po = out.data<U>();
  if (a.flags().row_contiguous) {
    parallel_for(static_cast<int64_t>(out.size()), parallel_min, [&](int64_t lo, int64_t hi) {
      // An operation with a run form takes contiguous elements many at a time (here and in runs below).
      if constexpr (requires { op.run(pa, po, lo); }) {
        op.run(pa + lo, po + lo, hi - lo);
      } else {
        for (int64_t i = lo; i < hi; ++i) po[i] = U(op(C(pa[i])));
      }
    });
    return;
  }
  auto layout = detail::collapse<2>(out.shape(), {&a.strides(), &out.strides()});
  detail::for_each_run(
      layout,
      [&](const std::array<int64_t, 2>& off, int64_t len, const std::array<int64_t, 2>& st) {
        if constexpr (requires { op.run(pa, po, len); }) {
          if (st[0] == 1 && st[1] == 1) return op.run(pa + off[0], po + off[1], len);
        }
        for (int64_t i = 0; i < len; ++i) po[off[1] + i * st[1]] = U(op(C(pa[off[0] + i * st[0]])));
      },
      parallel_min);
}

enum class Out { same, boolean };

// Applies op over the broadcast of a and b computed in type `t`, giving type t (or bool). The output kind
// is a template argument so that each operation instantiates only the loops it runs.
template <Out out_kind, typename Op>
array binary(const array& a, const array& b, Dtype t, const char* name, Op op) {
  grad::Scope scope(name, a, b);
  const grad::Vjp rule = scope.recording() ? grad::rules::elementwise(name) : grad::Vjp();
  Shape shape = a.shape() == b.shape() ? a.shape() : broadcast_shapes(a.shape(), b.shape());
  array ca = astype(a, t);
  array cb = astype(b, t);
  array out = array::empty(shape, out_kind == Out::boolean ? bool_ : t);
  if (out.size() == 0) return scope.record(out, rule);
  dispatch_all_types(t, [&]<typename T>() {
    using C = compute_t<T>;
    if constexpr (requires(C x) { op(x, x); }) {
      if constexpr (out_kind == Out::boolean) {
        binary_loop<T, bool>(ca, cb, out, op);
      } else {
        binary_loop<T, T>(ca, cb, out, op);
      }
    } else {
      fail(std::string("[") + name + "] Not supported for arrays of type " + dtype_name(t) + ".");
    }
  });
  return scope.record(out, rule);
}

template <Out out_kind, typename Op>
array unary(const array& a, Dtype t, const char* name, Op op, int64_t parallel_min = kParallelMin) {
  grad::Scope scope(name, a);
  const grad::Vjp rule = scope.recording() ? grad::rules::elementwise(name) : grad::Vjp();
  array ca = astype(a, t);
  array out = array::empty(a.shape(), out_kind == Out::boolean ? bool_ : t);
  if (out.size() == 0) return scope.record(out, rule);
  dispatch_all_types(t, [&]<typename T>() {
    using C = compute_t<T>;
    if constexpr (requires(C x) { op(x); }) {
      if constexpr (out_kind == Out::boolean) {
        unary_loop<T, bool>(ca, out, op, parallel_min);
      } else {
        unary_loop<T, T>(ca, out, op, parallel_min);
      }
    } else {
      fail(std::string("[") + name + "] Not supported for arrays of type " + dtype_name(t) + ".");
    }
  });
  return scope.record(out, rule);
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

inline Dtype float_type(const array& a) { return at_least_float(a.dtype()); }
inline Dtype float_type(const array& a, const array& b) { return at_least_float(promote_types(a.dtype(), b.dtype())); }
inline Dtype promoted(const array& a, const array& b) { return promote_types(a.dtype(), b.dtype()); }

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

template <typename C>
concept IntegerLike = std::is_integral_v<C>;

}  // namespace tamsel::mx::elementwise
