#include "mx/ops/reduction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "mx/core/convert.h"
#include "mx/ops/creation.h"
#include "mx/ops/elementwise.h"
#include "mx/ops/indexing.h"
#include "mx/ops/internal.h"
#include "mx/ops/shape.h"
#include "mx/grad/rules.h"

namespace tamsel::mx {

namespace {

using detail::compute_t;

std::vector<int> normalize_axes(const std::vector<int>& axes, int nd, const char* op) {
  std::vector<int> out;
  for (int ax : axes) out.push_back(detail::normalize_axis(ax, nd, op));
  std::sort(out.begin(), out.end());
  if (std::adjacent_find(out.begin(), out.end()) != out.end()) {
    fail(std::string("[") + op + "] Received duplicate axes.");
  }
  return out;
}

std::vector<int> all_axes(const array& a) {
  std::vector<int> axes(a.ndim());
  std::iota(axes.begin(), axes.end(), 0);
  return axes;
}

// A reduction as a grid of `rows` outputs each reducing `m` inputs. The input is either row-major
// [rows, m] (row mode) or [m, rows] (column mode).
struct Plan {
  array input;  // row-contiguous
  int64_t rows = 1;
  int64_t m = 1;
  bool columns = false;
  Shape out_shape;       // without the reduced axes
  Shape keepdims_shape;  // with them as 1
};

Plan plan(const array& a, const std::vector<int>& axes_in, const char* op) {
  int nd = static_cast<int>(a.ndim());
  std::vector<int> axes = normalize_axes(axes_in, nd, op);
  std::vector<bool> reduced(nd, false);
  for (int ax : axes) reduced[ax] = true;
  Plan p;
  std::vector<int> kept_axes;
  for (int d = 0; d < nd; ++d) {
    if (reduced[d]) {
      p.m *= a.shape(d);
      p.keepdims_shape.push_back(1);
    } else {
      p.rows *= a.shape(d);
      p.out_shape.push_back(a.shape(d));
      p.keepdims_shape.push_back(a.shape(d));
      kept_axes.push_back(d);
    }
  }
  bool trailing = true, leading = true;
  for (int i = 0; i < static_cast<int>(axes.size()); ++i) {
    if (axes[i] != nd - static_cast<int>(axes.size()) + i) trailing = false;
    if (axes[i] != i) leading = false;
  }
  if (a.flags().row_contiguous && trailing) {
    p.input = a;
  } else if (a.flags().row_contiguous && leading) {
    p.input = a;
    p.columns = true;
  } else {
    std::vector<int> perm = kept_axes;
    perm.insert(perm.end(), axes.begin(), axes.end());
    p.input = copy(transpose(a, perm));
  }
  return p;
}

array finish(array out, const Plan& p, bool keepdims) {
  return keepdims ? reshape(out, p.keepdims_shape) : out;
}

// Accumulator type of a sum or product of T.
template <typename T>
struct Acc {
  using type = std::conditional_t<std::is_floating_point_v<compute_t<T>>, compute_t<T>,
                                  std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>;
};
template <>
struct Acc<bool> {
  using type = int64_t;
};

enum class Kind { sum, prod, max, min, all, any };

template <typename A>
A identity(Kind k) {
  switch (k) {
    case Kind::sum: return A(0);
    case Kind::prod: return A(1);
    case Kind::max:
      if constexpr (std::is_floating_point_v<A>) return -std::numeric_limits<A>::infinity();
      else return std::numeric_limits<A>::lowest();
    case Kind::min:
      if constexpr (std::is_floating_point_v<A>) return std::numeric_limits<A>::infinity();
      else return std::numeric_limits<A>::max();
    case Kind::all: return A(1);
    case Kind::any: return A(0);
  }
  return A(0);
}

template <typename A>
inline A combine(Kind k, A x, A y) {
  switch (k) {
    case Kind::sum:
      if constexpr (std::is_integral_v<A> && std::is_signed_v<A>) {
        return A(std::make_unsigned_t<A>(x) + std::make_unsigned_t<A>(y));
      } else {
        return x + y;
      }
    case Kind::prod:
      if constexpr (std::is_integral_v<A> && std::is_signed_v<A>) {
        return A(std::make_unsigned_t<A>(x) * std::make_unsigned_t<A>(y));
      } else {
        return x * y;
      }
    case Kind::max:
      if constexpr (std::is_floating_point_v<A>) {
        if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<A>::quiet_NaN();
      }
      return x > y ? x : y;
    case Kind::min:
      if constexpr (std::is_floating_point_v<A>) {
        if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<A>::quiet_NaN();
      }
      return x < y ? x : y;
    case Kind::all: return A(x != A(0) && y != A(0));
    case Kind::any: return A(x != A(0) || y != A(0));
  }
  return x;
}

// Reduces one contiguous run of m values with 8 interleaved partial results.
template <typename T, typename A>
A reduce_run(Kind k, const T* x, int64_t m) {
  A part[8];
  for (auto& v : part) v = identity<A>(k);
  int64_t i = 0;
  for (; i + 8 <= m; i += 8) {
    for (int j = 0; j < 8; ++j) part[j] = combine(k, part[j], A(compute_t<T>(x[i + j])));
  }
  for (int j = 0; i < m; ++i, ++j) part[j] = combine(k, part[j], A(compute_t<T>(x[i])));
  A r = part[0];
  for (int j = 1; j < 8; ++j) r = combine(k, r, part[j]);
  return r;
}

template <typename T, typename A, typename O>
void reduce_typed(Kind k, const Plan& p, O* out) {
  const T* in = p.input.data<T>();
  if (!p.columns) {
    parallel_for(p.rows, std::max<int64_t>(1, 65536 / std::max<int64_t>(p.m, 1)), [&](int64_t lo, int64_t hi) {
      for (int64_t r = lo; r < hi; ++r) out[r] = detail::cast_one<A, O>(reduce_run<T, A>(k, in + r * p.m, p.m));
    });
    return;
  }
  // Column mode: [m, rows]; accumulate whole rows into a buffer of accumulators.
  parallel_for(p.rows, 4096, [&](int64_t lo, int64_t hi) {
    std::vector<A> acc(hi - lo, identity<A>(k));
    for (int64_t i = 0; i < p.m; ++i) {
      const T* row = in + i * p.rows;
      for (int64_t r = lo; r < hi; ++r) acc[r - lo] = combine(k, acc[r - lo], A(compute_t<T>(row[r])));
    }
    for (int64_t r = lo; r < hi; ++r) out[r] = detail::cast_one<A, O>(acc[r - lo]);
  });
}

array reduce(const array& a, const std::vector<int>& axes, bool keepdims, Kind k, const char* op) {
  if (k != Kind::sum) grad::refuse(op, a);
  Plan p = plan(a, axes, op);
  Dtype out_t = a.dtype();
  if (k == Kind::all || k == Kind::any) out_t = bool_;
  if ((k == Kind::sum || k == Kind::prod) && a.dtype() == bool_) out_t = int32;
  array out = array::empty(p.out_shape, out_t);
  if (k == Kind::all || k == Kind::any) {
    dispatch_all_types(a.dtype(), [&]<typename T>() {
      // Read every type as bool.
      array b = astype(p.input, bool_);
      Plan q = p;
      q.input = b;
      reduce_typed<bool, int64_t, bool>(k, q, out.data<bool>());
    });
    return finish(out, p, keepdims);
  }
  if ((k == Kind::max || k == Kind::min) && p.m == 0) {
    fail(std::string("[") + op + "] Cannot reduce over an empty axis.");
  }
  dispatch_all_types(a.dtype(), [&]<typename T>() {
    auto run = [&]<typename O>() {
      if (k == Kind::max || k == Kind::min) {
        using M = std::conditional_t<std::is_same_v<T, bool>, int64_t, compute_t<T>>;
        reduce_typed<T, M, O>(k, p, out.data<O>());
      } else {
        reduce_typed<T, typename Acc<T>::type, O>(k, p, out.data<O>());
      }
    };
    // The output has the input's type but for sums and products of bools (int32): only those pairs
    // are instantiated.
    if constexpr (std::is_same_v<T, bool>) {
      if (out_t == int32) {
        run.template operator()<int32_t>();
      } else {
        run.template operator()<bool>();
      }
    } else {
      run.template operator()<T>();
    }
  });
  return finish(out, p, keepdims);
}

}  // namespace

#define TAMSEL_MX_REDUCTION_FORMS(name)                                                            \
  array name(const array& a, bool keepdims, StreamOrDevice s) { return name(a, all_axes(a), keepdims, s); } \
  array name(const array& a, StreamOrDevice s) { return name(a, all_axes(a), false, s); }          \
  array name(const array& a, int axis, bool keepdims, StreamOrDevice s) {                          \
    return name(a, std::vector<int>{axis}, keepdims, s);                                           \
  }

array sum(const array& a, const std::vector<int>& axes, bool keepdims, StreamOrDevice) {
  grad::Scope scope("sum", a);
  return scope.record(reduce(a, axes, keepdims, Kind::sum, "sum"), grad::rules::sum(axes, keepdims));
}
array prod(const array& a, const std::vector<int>& axes, bool keepdims, StreamOrDevice) {
  return reduce(a, axes, keepdims, Kind::prod, "prod");
}
array max(const array& a, const std::vector<int>& axes, bool keepdims, StreamOrDevice) {
  return reduce(a, axes, keepdims, Kind::max, "max");
}
array min(const array& a, const std::vector<int>& axes, bool keepdims, StreamOrDevice) {
  return reduce(a, axes, keepdims, Kind::min, "min");
}
array all(const array& a, const std::vector<int>& axes, bool keepdims, StreamOrDevice) {
  return reduce(a, axes, keepdims, Kind::all, "all");
}
array any(const array& a, const std::vector<int>& axes, bool keepdims, StreamOrDevice) {
  return reduce(a, axes, keepdims, Kind::any, "any");
}
array mean(const array& a, const std::vector<int>& axes, bool keepdims, StreamOrDevice s) {
  int nd = static_cast<int>(a.ndim());
  int64_t n = 1;
  for (int ax : normalize_axes(axes, nd, "mean")) n *= a.shape(ax);
  Dtype t = at_least_float(a.dtype());
  grad::Scope scope("mean", a);
  array total = sum(astype(a, t), axes, keepdims, s);
  return scope.record(multiply(total, array(n > 0 ? 1.0 / double(n) : std::nan(""), t), s), grad::rules::mean(axes, keepdims));
}
array logsumexp(const array& a, const std::vector<int>& axes, bool keepdims, StreamOrDevice s) {
  // Half-precision inputs are computed in float32 and rounded once.
  Dtype t = at_least_float(a.dtype());
  array x = astype(a, t == float64 ? float64 : float32);
  array m = max(x, axes, true, s);
  array safe = where(isinf(m), zeros_like(m), m, s);
  array out = add(log(sum(exp(subtract(x, safe, s), s), axes, true, s), s), safe, s);
  if (!keepdims) out = squeeze(out, axes, s);
  return astype(out, t);
}

TAMSEL_MX_REDUCTION_FORMS(sum)
TAMSEL_MX_REDUCTION_FORMS(prod)
TAMSEL_MX_REDUCTION_FORMS(max)
TAMSEL_MX_REDUCTION_FORMS(min)
TAMSEL_MX_REDUCTION_FORMS(all)
TAMSEL_MX_REDUCTION_FORMS(any)
TAMSEL_MX_REDUCTION_FORMS(mean)
TAMSEL_MX_REDUCTION_FORMS(logsumexp)
#undef TAMSEL_MX_REDUCTION_FORMS

array var(const array& a, const std::vector<int>& axes, bool keepdims, int ddof, StreamOrDevice s) {
  int64_t n = 1;
  for (int ax : normalize_axes(axes, static_cast<int>(a.ndim()), "var")) n *= a.shape(ax);
  array x = astype(a, at_least_float(a.dtype()));
  array m = mean(x, axes, true, s);
  array d = subtract(x, m, s);
  array ss = sum(multiply(d, d, s), axes, keepdims, s);
  double denom = double(n - ddof);
  return multiply(ss, array(denom > 0 ? 1.0 / denom : std::nan(""), ss.dtype()), s);
}
array var(const array& a, bool keepdims, int ddof, StreamOrDevice s) { return var(a, all_axes(a), keepdims, ddof, s); }
array std(const array& a, const std::vector<int>& axes, bool keepdims, int ddof, StreamOrDevice s) {
  return sqrt(var(a, axes, keepdims, ddof, s), s);
}

namespace {

array arg_reduce(const array& a, int axis, bool keepdims, bool is_max, const char* op) {
  if (a.ndim() == 0) return zeros({}, uint32);
  Plan p = plan(a, {axis}, op);
  if (p.m == 0) fail(std::string("[") + op + "] Cannot reduce over an empty axis.");
  array in = p.columns ? copy(transpose(a, [&] {
    std::vector<int> perm;
    int ax = detail::normalize_axis(axis, static_cast<int>(a.ndim()), op);
    for (int d = 0; d < static_cast<int>(a.ndim()); ++d)
      if (d != ax) perm.push_back(d);
    perm.push_back(ax);
    return perm;
  }())) : p.input;
  array out = array::empty(p.out_shape, uint32);
  uint32_t* o = out.data<uint32_t>();
  dispatch_all_types(a.dtype(), [&]<typename T>() {
    using C = std::conditional_t<std::is_same_v<T, bool>, int, compute_t<T>>;
    const T* x = in.data<T>();
    parallel_for(p.rows, std::max<int64_t>(1, 65536 / p.m), [&](int64_t lo, int64_t hi) {
      for (int64_t r = lo; r < hi; ++r) {
        const T* row = x + r * p.m;
        C best = C(compute_t<T>(row[0]));
        int64_t at = 0;
        for (int64_t i = 1; i < p.m; ++i) {
          C v = C(compute_t<T>(row[i]));
          if constexpr (std::is_floating_point_v<C>) {
            if (std::isnan(best)) break;
            if (std::isnan(v)) {
              best = v;
              at = i;
              break;
            }
          }
          if (is_max ? v > best : v < best) {
            best = v;
            at = i;
          }
        }
        o[r] = static_cast<uint32_t>(at);
      }
    });
  });
  return keepdims ? reshape(out, p.keepdims_shape) : out;
}

}  // namespace

array argmax(const array& a, int axis, bool keepdims, StreamOrDevice) {
  return arg_reduce(a, axis, keepdims, true, "argmax");
}
array argmax(const array& a, bool keepdims, StreamOrDevice s) {
  array out = argmax(flatten(a), 0, false, s);
  return keepdims ? reshape(out, Shape(a.ndim(), 1)) : out;
}
array argmin(const array& a, int axis, bool keepdims, StreamOrDevice) {
  return arg_reduce(a, axis, keepdims, false, "argmin");
}
array argmin(const array& a, bool keepdims, StreamOrDevice s) {
  array out = argmin(flatten(a), 0, false, s);
  return keepdims ? reshape(out, Shape(a.ndim(), 1)) : out;
}

namespace {

// Softmax of each contiguous row of m values.
template <typename T>
void softmax_rows(const T* in, T* out, int64_t rows, int64_t m, bool precise) {
  using C = compute_t<T>;
  constexpr bool half = std::is_same_v<T, float16_t> || std::is_same_v<T, bfloat16_t>;
  parallel_for(rows, std::max<int64_t>(1, 16384 / std::max<int64_t>(m, 1)), [&](int64_t lo, int64_t hi) {
    std::vector<C> e(m);
    for (int64_t r = lo; r < hi; ++r) {
      const T* x = in + r * m;
      T* y = out + r * m;
      C mx = -std::numeric_limits<C>::infinity();
      for (int64_t i = 0; i < m; ++i) mx = std::max(mx, C(x[i]));
      C total = 0;
      for (int64_t i = 0; i < m; ++i) {
        C v = std::exp(C(x[i]) - mx);
        if constexpr (half) {
          if (!precise) v = C(T(v));
        }
        e[i] = v;
        total += v;
      }
      C inv = C(1) / total;
      for (int64_t i = 0; i < m; ++i) y[i] = T(e[i] * inv);
    }
  });
}

}  // namespace

// The values of softmax and cross_entropy, which those two record for gradients.
static array softmax_values(const array& a, const std::vector<int>& axes, bool precise, StreamOrDevice s);
static array cross_entropy_values(const array& logits, const array& targets, int ax, const std::string& reduction,
                                  StreamOrDevice s);

array softmax(const array& a, const std::vector<int>& axes, bool precise, StreamOrDevice s) {
  if (a.ndim() == 0) return ones_like(astype(a, at_least_float(a.dtype())));
  grad::Scope scope("softmax", a);
  return scope.record(softmax_values(a, axes, precise, s), grad::rules::softmax(axes));
}

static array softmax_values(const array& a, const std::vector<int>& axes, bool precise, StreamOrDevice s) {
  int nd = static_cast<int>(a.ndim());
  std::vector<int> ax = normalize_axes(axes, nd, "softmax");
  Dtype t = at_least_float(a.dtype());
  if (ax.size() == 1 && ax[0] == nd - 1) {
    array x = contiguous(astype(a, t));
    array out = array::empty(a.shape(), t);
    int64_t m = a.shape(-1);
    int64_t rows = m ? static_cast<int64_t>(a.size()) / m : 0;
    dispatch_float_types(t, "softmax", [&]<typename T>() { softmax_rows<T>(x.data<T>(), out.data<T>(), rows, m, precise); });
    return out;
  }
  // Other axes: move them last, flatten them, and come back.
  std::vector<int> perm;
  for (int d = 0; d < nd; ++d)
    if (!std::binary_search(ax.begin(), ax.end(), d)) perm.push_back(d);
  int kept = static_cast<int>(perm.size());
  perm.insert(perm.end(), ax.begin(), ax.end());
  array moved = transpose(a, perm, s);
  Shape flat(moved.shape().begin(), moved.shape().begin() + kept);
  flat.push_back(-1);
  array r = softmax(reshape(moved, flat, s), std::vector<int>{-1}, precise, s);
  r = reshape(r, moved.shape(), s);
  std::vector<int> inverse(nd);
  for (int i = 0; i < nd; ++i) inverse[perm[i]] = i;
  return contiguous(transpose(r, inverse, s), false, s);
}
array softmax(const array& a, int axis, bool precise, StreamOrDevice s) {
  return softmax(a, std::vector<int>{axis}, precise, s);
}
array softmax(const array& a, bool precise, StreamOrDevice s) { return softmax(a, all_axes(a), precise, s); }

namespace {

enum class Scan { sum, prod, max };

array scan(const array& a, int axis, bool reverse, bool inclusive, Scan kind, const char* op) {
  grad::refuse(op, a);
  int nd = static_cast<int>(a.ndim());
  axis = detail::normalize_axis(axis, nd, op);
  std::vector<int> perm;
  for (int d = 0; d < nd; ++d)
    if (d != axis) perm.push_back(d);
  perm.push_back(axis);
  Dtype t = a.dtype();
  if (kind != Scan::max && t == bool_) t = int32;
  array in = detail::materialize(transpose(a, perm), t);
  array out = array::empty(in.shape(), t);
  int64_t m = a.shape(axis);
  int64_t rows = m ? static_cast<int64_t>(a.size()) / m : 0;
  dispatch_all_types(t, [&]<typename T>() {
    using A = typename Acc<T>::type;
    using M = std::conditional_t<std::is_same_v<T, bool>, int64_t, compute_t<T>>;
    const T* x = in.data<T>();
    T* y = out.data<T>();
    parallel_for(rows, 64, [&](int64_t lo, int64_t hi) {
      for (int64_t r = lo; r < hi; ++r) {
        const T* xr = x + r * m;
        T* yr = y + r * m;
        A acc = kind == Scan::prod ? A(1) : A(0);
        M best = identity<M>(Kind::max);
        for (int64_t j = 0; j < m; ++j) {
          int64_t i = reverse ? m - 1 - j : j;
          if (kind == Scan::max) {
            if (!inclusive) yr[i] = detail::cast_one<M, T>(best);
            best = combine(Kind::max, best, M(compute_t<T>(xr[i])));
            if (inclusive) yr[i] = detail::cast_one<M, T>(best);
            continue;
          }
          if (!inclusive) yr[i] = detail::cast_one<A, T>(acc);
          acc = combine(kind == Scan::sum ? Kind::sum : Kind::prod, acc, A(compute_t<T>(xr[i])));
          if (inclusive) yr[i] = detail::cast_one<A, T>(acc);
        }
      }
    });
  });
  std::vector<int> inverse(nd);
  for (int i = 0; i < nd; ++i) inverse[perm[i]] = i;
  return contiguous(transpose(out, inverse));
}

}  // namespace

array cumsum(const array& a, int axis, bool reverse, bool inclusive, StreamOrDevice) {
  return scan(a, axis, reverse, inclusive, Scan::sum, "cumsum");
}
array cumprod(const array& a, int axis, bool reverse, bool inclusive, StreamOrDevice) {
  return scan(a, axis, reverse, inclusive, Scan::prod, "cumprod");
}
array cummax(const array& a, int axis, bool reverse, bool inclusive, StreamOrDevice) {
  return scan(a, axis, reverse, inclusive, Scan::max, "cummax");
}

array cross_entropy(const array& logits, const array& targets, int axis, const std::string& reduction,
                    StreamOrDevice s) {
  int nd = static_cast<int>(logits.ndim());
  int ax = detail::normalize_axis(axis, nd, "cross_entropy");
  if (is_floating(targets.dtype())) grad::refuse("cross_entropy with class probabilities", logits);
  grad::Scope scope("cross_entropy", logits, targets);
  return scope.record(cross_entropy_values(logits, targets, ax, reduction, s), grad::rules::cross_entropy(ax, reduction));
}

static array cross_entropy_values(const array& logits, const array& targets, int ax, const std::string& reduction,
                                  StreamOrDevice s) {
  int nd = static_cast<int>(logits.ndim());
  array lse = logsumexp(logits, std::vector<int>{ax}, false, s);
  array loss;
  if (targets.ndim() == logits.ndim() && is_floating(targets.dtype())) {
    // Class probabilities.
    array logp = subtract(logits, expand_dims(lse, ax), s);
    loss = negative(sum(multiply(targets, logp, s), ax, false, s), s);
  } else {
    if (static_cast<int>(targets.ndim()) != nd - 1) {
      fail("[cross_entropy] Targets shape " + shape_text(targets.shape()) + " does not match logits shape " +
           shape_text(logits.shape()) + ".");
    }
    array picked = squeeze(take_along_axis(logits, expand_dims(targets, ax), ax, s), ax, s);
    loss = subtract(lse, picked, s);
  }
  if (reduction == "mean") return mean(loss, s);
  if (reduction == "sum") return sum(loss, s);
  if (reduction == "none") return loss;
  fail("[cross_entropy] Unknown reduction " + reduction + ".");
}

namespace linalg {

array norm(const array& a, const std::optional<std::vector<int>>& axis, bool keepdims, StreamOrDevice s) {
  array x = astype(a, at_least_float(a.dtype()));
  std::vector<int> axes = axis ? *axis : all_axes(a);
  return sqrt(sum(multiply(x, x, s), axes, keepdims, s), s);
}

array norm(const array& a, double ord, const std::optional<std::vector<int>>& axis, bool keepdims, StreamOrDevice s) {
  array x = abs(astype(a, at_least_float(a.dtype())), s);
  std::vector<int> axes = axis ? *axis : all_axes(a);
  if (ord == 2.0) return norm(a, axes, keepdims, s);
  if (ord == 1.0) return sum(x, axes, keepdims, s);
  if (std::isinf(ord)) return ord > 0 ? max(x, axes, keepdims, s) : min(x, axes, keepdims, s);
  if (ord == 0.0) return astype(sum(not_equal(x, zeros_like(x), s), axes, keepdims, s), x.dtype());
  array p(ord, x.dtype());
  return power(sum(power(x, p, s), axes, keepdims, s), array(1.0 / ord, x.dtype()), s);
}

}  // namespace linalg

}  // namespace tamsel::mx
