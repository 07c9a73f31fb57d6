#include "mx/ops/sort.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "mx/core/convert.h"
#include "mx/ops/creation.h"
#include "mx/ops/indexing.h"
#include "mx/ops/internal.h"
#include "mx/ops/shape.h"

namespace tamsel::mx {

namespace {

using detail::compute_t;

// Ascending order with NaN last.
template <typename C>
inline bool less_nan_last(C x, C y) {
  if constexpr (std::is_floating_point_v<C>) {
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
  }
  return x < y;
}

// Rows of the array with `axis` moved last (a row-contiguous copy), and how to move back.
struct Rows {
  array data;
  int64_t rows = 0;
  int64_t m = 0;
  std::vector<int> inverse;
};

Rows rows_along(const array& a, int axis, const char* op) {
  int nd = static_cast<int>(a.ndim());
  axis = detail::normalize_axis(axis, nd, op);
  std::vector<int> perm;
  for (int d = 0; d < nd; ++d)
    if (d != axis) perm.push_back(d);
  perm.push_back(axis);
  Rows r;
  r.data = copy(transpose(a, perm));
  r.m = a.shape(axis);
  r.rows = r.m ? static_cast<int64_t>(a.size()) / r.m : 0;
  r.inverse.resize(nd);
  for (int i = 0; i < nd; ++i) r.inverse[perm[i]] = i;
  return r;
}

// Sorted indices (stable) of every row; descending when `descending` (ties keep index order).
array sorted_indices(const Rows& r, bool descending) {
  Shape shape = r.data.shape();
  array idx = array::empty(shape, uint32);
  uint32_t* out = idx.data<uint32_t>();
  dispatch_all_types(r.data.dtype(), [&]<typename T>() {
    using C = std::conditional_t<std::is_same_v<T, bool>, int, compute_t<T>>;
    const T* x = r.data.data<T>();
    parallel_for(r.rows, std::max<int64_t>(1, 8192 / std::max<int64_t>(r.m, 1)), [&](int64_t lo, int64_t hi) {
      std::vector<C> vals(r.m);
      for (int64_t row = lo; row < hi; ++row) {
        for (int64_t i = 0; i < r.m; ++i) vals[i] = C(compute_t<T>(x[row * r.m + i]));
        uint32_t* o = out + row * r.m;
        std::iota(o, o + r.m, 0u);
        if (descending) {
          std::stable_sort(o, o + r.m, [&](uint32_t p, uint32_t q) { return less_nan_last(vals[q], vals[p]); });
        } else {
          std::stable_sort(o, o + r.m, [&](uint32_t p, uint32_t q) { return less_nan_last(vals[p], vals[q]); });
        }
      }
    });
  });
  return idx;
}

array back(const array& x, const Rows& r) { return contiguous(transpose(x, r.inverse)); }

}  // namespace

array argsort(const array& a, int axis, StreamOrDevice) {
  Rows r = rows_along(a, axis, "argsort");
  return back(sorted_indices(r, false), r);
}
array argsort(const array& a, StreamOrDevice s) { return argsort(flatten(a), 0, s); }

array sort(const array& a, int axis, StreamOrDevice) {
  Rows r = rows_along(a, axis, "sort");
  array idx = sorted_indices(r, false);
  return back(take_along_axis(r.data, idx, -1), r);
}
array sort(const array& a, StreamOrDevice s) { return sort(flatten(a), 0, s); }

array argpartition(const array& a, int kth, int axis, StreamOrDevice s) {
  int ax = detail::normalize_axis(axis, static_cast<int>(a.ndim()), "argpartition");
  int n = a.shape(ax);
  if (kth < -n || kth >= n) fail("[argpartition] Received invalid kth " + std::to_string(kth) + ".");
  return argsort(a, ax, s);
}
array argpartition(const array& a, int kth, StreamOrDevice s) { return argpartition(flatten(a), kth, 0, s); }
array partition(const array& a, int kth, int axis, StreamOrDevice s) {
  int ax = detail::normalize_axis(axis, static_cast<int>(a.ndim()), "partition");
  int n = a.shape(ax);
  if (kth < -n || kth >= n) fail("[partition] Received invalid kth " + std::to_string(kth) + ".");
  return sort(a, ax, s);
}
array partition(const array& a, int kth, StreamOrDevice s) { return partition(flatten(a), kth, 0, s); }

array topk_indices(const array& a, int k, int axis, StreamOrDevice) {
  int nd = static_cast<int>(a.ndim());
  int ax = detail::normalize_axis(axis, nd, "topk");
  if (k < 0 || k > a.shape(ax)) {
    fail("[topk] Received invalid k=" + std::to_string(k) + " along axis " + std::to_string(axis) + " of size " +
         std::to_string(a.shape(ax)) + ".");
  }
  Rows r = rows_along(a, ax, "topk");
  Shape shape = r.data.shape();
  shape.back() = k;
  array idx = array::empty(shape, uint32);
  uint32_t* out = idx.data<uint32_t>();
  dispatch_all_types(r.data.dtype(), [&]<typename T>() {
    using C = std::conditional_t<std::is_same_v<T, bool>, int, compute_t<T>>;
    const T* x = r.data.data<T>();
    parallel_for(r.rows, 1, [&](int64_t lo, int64_t hi) {
      std::vector<uint32_t> order(r.m);
      std::vector<C> vals(r.m);
      for (int64_t row = lo; row < hi; ++row) {
        for (int64_t i = 0; i < r.m; ++i) vals[i] = C(compute_t<T>(x[row * r.m + i]));
        std::iota(order.begin(), order.end(), 0u);
        // Largest first, NaN counted largest, ties by index.
        auto before = [&](uint32_t p, uint32_t q) {
          if (less_nan_last(vals[q], vals[p])) return true;
          if (less_nan_last(vals[p], vals[q])) return false;
          return p < q;
        };
        std::partial_sort(order.begin(), order.begin() + k, order.end(), before);
        std::copy(order.begin(), order.begin() + k, out + row * k);
      }
    });
  });
  return back(idx, r);
}

array topk(const array& a, int k, int axis, StreamOrDevice s) {
  return take_along_axis(a, topk_indices(a, k, axis, s), axis, s);
}
array topk(const array& a, int k, StreamOrDevice s) { return topk(flatten(a), k, 0, s); }

}  // namespace tamsel::mx
