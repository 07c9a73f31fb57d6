#include "mx/ops/creation.h"

#include <cmath>
#include <cstring>

#include "mx/core/convert.h"
#include "mx/ops/elementwise.h"
#include "mx/ops/internal.h"
#include "mx/ops/shape.h"
#include "mx/grad/rules.h"

namespace tamsel::mx {

array full(const Shape& shape, const array& value, Dtype dtype, StreamOrDevice) {
  array out = array::empty(shape, dtype);
  if (out.size() == 0) return out;
  if (value.size() == 1) {
    dispatch_all_types(dtype, [&]<typename T>() {
      T v = value.item<T>();
      T* d = out.data<T>();
      std::fill(d, d + out.size(), v);
    });
    return out;
  }
  detail::copy_into(broadcast_to(value, shape), out.raw_data(), dtype);
  return out;
}

array full(const Shape& shape, const array& value, StreamOrDevice s) { return full(shape, value, value.dtype(), s); }

array zeros(const Shape& shape, Dtype dtype, StreamOrDevice) {
  array out = array::empty(shape, dtype);
  std::memset(out.raw_data(), 0, out.nbytes());
  return out;
}

array zeros_like(const array& a, StreamOrDevice s) { return zeros(a.shape(), a.dtype(), s); }
array ones(const Shape& shape, Dtype dtype, StreamOrDevice s) { return full(shape, array(1, dtype), dtype, s); }
array ones_like(const array& a, StreamOrDevice s) { return ones(a.shape(), a.dtype(), s); }

array eye(int n, int m, int k, Dtype dtype, StreamOrDevice s) {
  array out = zeros({n, m}, dtype, s);
  dispatch_all_types(dtype, [&]<typename T>() {
    T* d = out.data<T>();
    for (int i = 0; i < n; ++i) {
      int j = i + k;
      if (j >= 0 && j < m) d[int64_t(i) * m + j] = T(1);
    }
  });
  return out;
}

array tri(int n, int m, int k, Dtype dtype, StreamOrDevice s) {
  array out = zeros({n, m}, dtype, s);
  dispatch_all_types(dtype, [&]<typename T>() {
    T* d = out.data<T>();
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < m && j <= i + k; ++j) d[int64_t(i) * m + j] = T(1);
    }
  });
  return out;
}

array tril(const array& a, int k, StreamOrDevice s) {
  if (a.ndim() < 2) fail("[tril] Array must have at least 2 dimensions.");
  array mask = tri(a.shape(-2), a.shape(-1), k, bool_, s);
  return where(mask, a, zeros_like(a), s);
}

array triu(const array& a, int k, StreamOrDevice s) {
  if (a.ndim() < 2) fail("[triu] Array must have at least 2 dimensions.");
  array mask = tri(a.shape(-2), a.shape(-1), k - 1, bool_, s);
  return where(mask, zeros_like(a), a, s);
}

array arange(double start, double stop, double step, Dtype dtype, StreamOrDevice) {
  if (step == 0) fail("[arange] Cannot compute length with step of 0.");
  if (!std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(step)) fail("[arange] Cannot compute length.");
  double real = std::ceil((stop - start) / step);
  int64_t n = real > 0 ? static_cast<int64_t>(real) : 0;
  if (n > std::numeric_limits<int32_t>::max()) fail("[arange] Maximum size exceeded.");
  array out = array::empty({static_cast<int32_t>(n)}, dtype);
  dispatch_all_types(dtype, [&]<typename T>() {
    T* d = out.data<T>();
    for (int64_t i = 0; i < n; ++i) d[i] = detail::cast_one<double, T>(start + double(i) * step);
  });
  return out;
}

array arange(double start, double stop, double step, StreamOrDevice s) { return arange(start, stop, step, float32, s); }
array arange(double start, double stop, Dtype dtype, StreamOrDevice s) { return arange(start, stop, 1.0, dtype, s); }
array arange(double start, double stop, StreamOrDevice s) { return arange(start, stop, 1.0, float32, s); }
array arange(double stop, Dtype dtype, StreamOrDevice s) { return arange(0.0, stop, 1.0, dtype, s); }
array arange(double stop, StreamOrDevice s) { return arange(0.0, stop, 1.0, float32, s); }
array arange(int start, int stop, int step, StreamOrDevice s) {
  return arange(double(start), double(stop), double(step), int32, s);
}
array arange(int start, int stop, StreamOrDevice s) { return arange(double(start), double(stop), 1.0, int32, s); }
array arange(int stop, StreamOrDevice s) { return arange(0.0, double(stop), 1.0, int32, s); }

array linspace(double start, double stop, int num, Dtype dtype, StreamOrDevice) {
  if (num < 0) fail("[linspace] Number of points must be non-negative.");
  array out = array::empty({num}, dtype);
  dispatch_all_types(dtype, [&]<typename T>() {
    T* d = out.data<T>();
    double step = num > 1 ? (stop - start) / double(num - 1) : 0.0;
    for (int i = 0; i < num; ++i) d[i] = detail::cast_one<double, T>(i == num - 1 && num > 1 ? stop : start + i * step);
  });
  return out;
}

array astype(const array& a, Dtype dtype, StreamOrDevice) {
  if (a.dtype() == dtype) return a;
  grad::Scope scope("astype", a);
  return scope.record(detail::materialize(a, dtype), grad::rules::astype());
}

array copy(const array& a, StreamOrDevice) {
  grad::Scope scope("copy", a);
  return scope.record(detail::materialize(a, a.dtype()), grad::rules::astype());
}

array contiguous(const array& a, bool allow_col_major, StreamOrDevice) {
  if (a.flags().row_contiguous || (allow_col_major && a.flags().col_contiguous)) return a;
  grad::Scope scope("contiguous", a);
  return scope.record(detail::materialize(a, a.dtype()), grad::rules::astype());
}

array view(const array& a, Dtype dtype, StreamOrDevice) {
  if (a.dtype() == dtype) return a;
  int from = a.dtype().size(), to = dtype.size();
  Shape shape = a.shape();
  if (shape.empty()) {
    if (from != to) fail("[view] Changing the type of a scalar is only allowed for types with the same size.");
  } else if (from != to) {
    int64_t bytes = int64_t(shape.back()) * from;
    if (bytes % to != 0) {
      fail("[view] Cannot view an array of type " + dtype_name(a.dtype()) + " with last axis " +
           std::to_string(shape.back()) + " as type " + dtype_name(dtype) + ".");
    }
    shape.back() = static_cast<int32_t>(bytes / to);
  }
  array src = contiguous(a);
  int64_t byte_offset = src.offset() * from;
  if (byte_offset % to != 0) src = copy(src);
  return array::view(src, shape, row_strides(shape), src.offset() * from / to, dtype);
}

}  // namespace tamsel::mx
