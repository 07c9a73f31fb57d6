#include "mx/ops/indexing.h"

#include <cstring>

#include "mx/core/convert.h"
#include "mx/ops/creation.h"
#include "mx/ops/internal.h"
#include "mx/ops/shape.h"
#include "mx/grad/rules.h"

namespace tamsel::mx {

namespace {

// Indices as a dense int64 array, checked against an axis of size n and made non-negative.
array checked_indices(const array& indices, int64_t n, const char* op) {
  if (!is_integral(indices.dtype()) || indices.dtype() == bool_) {
    fail(std::string("[") + op + "] Indices must be integers, got " + dtype_name(indices.dtype()) + ".");
  }
  array idx = detail::materialize(indices, int64);
  int64_t* p = idx.data<int64_t>();
  for (size_t i = 0; i < idx.size(); ++i) {
    int64_t v = p[i];
    if (v < -n || v >= n) {
      fail(std::string("[") + op + "] Index " + std::to_string(v) + " is out of bounds for axis of size " +
           std::to_string(n) + ".");
    }
    if (v < 0) p[i] = v + n;
  }
  return idx;
}

}  // namespace

array take(const array& a, const array& indices, int axis, StreamOrDevice) {
  grad::Scope scope("take", a, indices);
  int nd = static_cast<int>(a.ndim());
  axis = detail::normalize_axis(axis, nd, "take");
  array src = contiguous(a);
  int64_t n = a.shape(axis);
  array idx = checked_indices(indices, n, "take");
  Shape shape(a.shape().begin(), a.shape().begin() + axis);
  shape.insert(shape.end(), indices.shape().begin(), indices.shape().end());
  shape.insert(shape.end(), a.shape().begin() + axis + 1, a.shape().end());
  array out = array::empty(shape, a.dtype());
  int64_t outer = 1, inner = 1;
  for (int d = 0; d < axis; ++d) outer *= a.shape(d);
  for (int d = axis + 1; d < nd; ++d) inner *= a.shape(d);
  int64_t count = static_cast<int64_t>(idx.size());
  size_t row_bytes = size_t(inner) * a.itemsize();
  const char* s = static_cast<const char*>(src.raw_data());
  char* o = static_cast<char*>(out.raw_data());
  const int64_t* ip = idx.data<int64_t>();
  parallel_for(outer * count, std::max<int64_t>(1, int64_t(65536 / std::max<size_t>(row_bytes, 1))),
               [&](int64_t lo, int64_t hi) {
                 for (int64_t k = lo; k < hi; ++k) {
                   int64_t oi = k / count, j = k % count;
                   std::memcpy(o + size_t(k) * row_bytes, s + (size_t(oi) * n + size_t(ip[j])) * row_bytes, row_bytes);
                 }
               });
  return scope.record(out, grad::rules::take(axis));
}

array take(const array& a, const array& indices, StreamOrDevice s) { return take(flatten(a), indices, 0, s); }

array take(const array& a, int index, int axis, StreamOrDevice s) {
  int ax = detail::normalize_axis(axis, static_cast<int>(a.ndim()), "take");
  int n = a.shape(ax);
  if (index < -n || index >= n) fail("[take] Index " + std::to_string(index) + " is out of bounds.");
  if (index < 0) index += n;
  Shape start(a.ndim(), 0), stop = a.shape();
  start[ax] = index;
  stop[ax] = index + 1;
  return squeeze(slice(a, start, stop, s), ax, s);
}

namespace {

// The shape a and indices broadcast to when the axis is ignored; its axis entry is indices'.
Shape along_shape(const array& a, const array& indices, int axis, const char* op) {
  if (a.ndim() != indices.ndim()) {
    fail(std::string("[") + op + "] Indices of dimension " + std::to_string(indices.ndim()) +
         " does not match array of dimension " + std::to_string(a.ndim()) + ".");
  }
  Shape sa = a.shape(), si = indices.shape();
  sa[axis] = 1;
  si[axis] = 1;
  Shape out = broadcast_shapes(sa, si);
  out[axis] = indices.shape(axis);
  return out;
}

// a viewed with the broadcast shape, its axis walked by index values rather than by position.
array along_view(const array& a, const Shape& shape, int axis) {
  Shape sa = a.shape();
  Shape target = shape;
  target[axis] = 1;
  Shape one = sa;
  one[axis] = 1;
  array first = slice(a, Shape(a.ndim(), 0), one);
  array v = detail::broadcast_view(first, target);
  Strides st = v.strides();
  st[axis] = 0;
  return array::view(a, shape, st, a.offset());
}

}  // namespace

array take_along_axis(const array& a, const array& indices, int axis, StreamOrDevice) {
  grad::refuse("take_along_axis", a);
  int nd = static_cast<int>(a.ndim());
  axis = detail::normalize_axis(axis, nd, "take_along_axis");
  Shape shape = along_shape(a, indices, axis, "take_along_axis");
  int64_t n = a.shape(axis);
  array idx = detail::broadcast_view(checked_indices(indices, n, "take_along_axis"), shape);
  array src = along_view(a, shape, axis);
  int64_t axis_stride = a.strides()[axis];
  array out = array::empty(shape, a.dtype());
  if (out.size() == 0) return out;
  auto layout = detail::collapse<3>(shape, {&idx.strides(), &src.strides(), &out.strides()});
  dispatch_all_types(a.dtype(), [&]<typename T>() {
    const int64_t* ip = idx.data<int64_t>();
    const T* sp = src.data<T>();
    T* op = out.data<T>();
    detail::for_each_run(layout, [&](const std::array<int64_t, 3>& off, int64_t len, const std::array<int64_t, 3>& st) {
      for (int64_t i = 0; i < len; ++i) {
        op[off[2] + i * st[2]] = sp[off[1] + i * st[1] + ip[off[0] + i * st[0]] * axis_stride];
      }
    });
  });
  return out;
}

namespace {

template <bool Add>
array scatter_along(array a, const array& indices, const array& values, int axis, const char* op) {
  grad::refuse(op, a, values);
  int nd = static_cast<int>(a.ndim());
  axis = detail::normalize_axis(axis, nd, op);
  if (a.ndim() != indices.ndim()) {
    fail(std::string("[") + op + "] Indices of dimension " + std::to_string(indices.ndim()) +
         " does not match array of dimension " + std::to_string(a.ndim()) + ".");
  }
  // Indices and values broadcast together; the other axes against a.
  Shape shape = broadcast_shapes(indices.shape(), values.shape());
  Shape check = shape;
  check[axis] = a.shape(axis);
  for (int d = 0; d < nd; ++d) {
    if (d != axis && shape[d] != a.shape(d) && shape[d] != 1) {
      fail(std::string("[") + op + "] Indices and values of shape " + shape_text(shape) +
           " cannot be broadcast against array of shape " + shape_text(a.shape()) + ".");
    }
    if (d != axis) shape[d] = a.shape(d);
  }
  a.detach();
  int64_t n = a.shape(axis);
  array idx = detail::broadcast_view(checked_indices(indices, n, op), shape);
  array val = detail::broadcast_view(astype(values, a.dtype()), shape);
  array dst = along_view(a, shape, axis);
  int64_t axis_stride = a.strides()[axis];
  if (idx.size() == 0) return a;
  auto layout = detail::collapse<3>(shape, {&idx.strides(), &val.strides(), &dst.strides()});
  dispatch_all_types(a.dtype(), [&]<typename T>() {
    const int64_t* ip = idx.data<int64_t>();
    const T* vp = val.data<T>();
    T* dp = dst.data<T>();
    detail::for_each_run(
        layout,
        [&](const std::array<int64_t, 3>& off, int64_t len, const std::array<int64_t, 3>& st) {
          for (int64_t i = 0; i < len; ++i) {
            T& target = dp[off[2] + i * st[2] + ip[off[0] + i * st[0]] * axis_stride];
            if constexpr (Add) {
              using C = detail::compute_t<T>;
              target = detail::cast_one<C, T>(C(target) + C(vp[off[1] + i * st[1]]));
            } else {
              target = vp[off[1] + i * st[1]];
            }
          }
        },
        int64_t(1) << 62);  // sequential: repeated indices resolve in order
  });
  return a;
}

}  // namespace

array put_along_axis(array a, const array& indices, const array& values, int axis, StreamOrDevice) {
  return scatter_along<false>(std::move(a), indices, values, axis, "put_along_axis");
}

array scatter_add_axis(array a, const array& indices, const array& values, int axis, StreamOrDevice) {
  return scatter_along<true>(std::move(a), indices, values, axis, "scatter_add_axis");
}

namespace {

struct Selection {
  array view;                 // the basic-indexing view
  std::optional<int> gather;  // output axis of an array index
  array gather_indices;
};

Selection select(const array& a, const std::vector<Index>& indices) {
  int nd = static_cast<int>(a.ndim());
  int named = 0;
  bool has_ellipsis = false;
  for (const Index& i : indices) {
    if (std::holds_alternative<Ellipsis>(i)) {
      if (has_ellipsis) fail("[index] An index can only have a single ellipsis.");
      has_ellipsis = true;
    } else if (!std::holds_alternative<NewAxis>(i)) {
      ++named;
    }
  }
  if (named > nd) {
    fail("[index] Too many indices for array with " + std::to_string(nd) + " dimensions.");
  }
  Shape shape;
  Strides strides;
  int64_t offset = a.offset();
  Selection sel;
  int axis = 0;
  auto keep_rest = [&](int upto) {
    while (axis < upto) {
      shape.push_back(a.shape(axis));
      strides.push_back(a.strides()[axis]);
      ++axis;
    }
  };
  for (const Index& i : indices) {
    if (std::holds_alternative<Ellipsis>(i)) {
      keep_rest(axis + (nd - named));
    } else if (std::holds_alternative<NewAxis>(i)) {
      shape.push_back(1);
      strides.push_back(0);
    } else if (const int64_t* k = std::get_if<int64_t>(&i)) {
      int64_t n = a.shape(axis), v = *k;
      if (v < -n || v >= n) {
        fail("[index] Index " + std::to_string(v) + " is out of bounds for axis " + std::to_string(axis) +
             " with size " + std::to_string(n) + ".");
      }
      if (v < 0) v += n;
      offset += v * a.strides()[axis];
      ++axis;
    } else if (const Slice* s = std::get_if<Slice>(&i)) {
      int64_t n = a.shape(axis), step = s->step;
      if (step == 0) fail("[index] Slice step cannot be zero.");
      int64_t start = s->start ? *s->start : (step > 0 ? 0 : n - 1);
      int64_t stop = s->stop ? *s->stop : (step > 0 ? n : -n - 1);
      array one = array::view(a, {a.shape(axis)}, {a.strides()[axis]}, 0);
      array part = slice(one, {static_cast<int32_t>(std::clamp<int64_t>(start, INT32_MIN, INT32_MAX))},
                         {static_cast<int32_t>(std::clamp<int64_t>(stop, INT32_MIN, INT32_MAX))},
                         {static_cast<int32_t>(step)});
      shape.push_back(part.shape(0));
      strides.push_back(part.strides()[0]);
      if (part.shape(0) > 0) offset += part.offset();
      ++axis;
    } else {
      if (sel.gather) fail("[index] Only one array index is supported.");
      sel.gather = static_cast<int>(shape.size());
      sel.gather_indices = std::get<array>(i);
      shape.push_back(a.shape(axis));
      strides.push_back(a.strides()[axis]);
      ++axis;
    }
  }
  keep_rest(nd);
  sel.view = array::view(a, shape, strides, offset);
  return sel;
}

}  // namespace

array index(const array& a, const std::vector<Index>& indices) {
  Selection sel = select(a, indices);
  if (sel.gather) {
    grad::refuse("indexing with an index array", a);
    return take(sel.view, sel.gather_indices, *sel.gather);
  }
  grad::Scope scope("index", a);
  return scope.record(sel.view, grad::rules::basic_index(indices));
}

void assign(array& a, const std::vector<Index>& indices, const array& value) {
  grad::refuse("assign", a, value);
  for (const Index& i : indices) {
    if (std::holds_alternative<array>(i)) fail("[assign] Array indices are not supported in assignment.");
  }
  a.detach();
  Selection sel = select(a, indices);
  array target = sel.view;
  if (target.size() == 0) return;
  array v = broadcast_to(value, target.shape());
  detail::copy_into(v, target.raw_data(), a.dtype(), target.strides());
}

}  // namespace tamsel::mx
