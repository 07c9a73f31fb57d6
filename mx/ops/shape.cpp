#include "mx/ops/shape.h"

#include <algorithm>
#include <numeric>

#include "mx/ops/creation.h"
#include "mx/ops/internal.h"
#include "mx/grad/rules.h"

namespace tamsel::mx {

namespace detail {

array broadcast_view(const array& a, const Shape& shape) {
  int nd = static_cast<int>(shape.size());
  int ad = static_cast<int>(a.ndim());
  if (ad > nd) fail("[broadcast_to] Cannot broadcast " + shape_text(a.shape()) + " to " + shape_text(shape) + ".");
  Strides st(nd, 0);
  for (int i = 0; i < ad; ++i) {
    int o = nd - ad + i;
    if (a.shape(i) == shape[o]) {
      st[o] = a.strides()[i];
    } else if (a.shape(i) == 1) {
      st[o] = 0;
    } else {
      fail("[broadcast_to] Cannot broadcast " + shape_text(a.shape()) + " to " + shape_text(shape) + ".");
    }
  }
  return array::view(a, shape, st, a.offset());
}

}  // namespace detail

using detail::normalize_axis;

namespace {

// Strides for viewing a as `shape` without copying, when the element order allows it.
bool reshape_strides(const array& a, const Shape& shape, Strides& out) {
  if (a.flags().row_contiguous) {
    out = row_strides(shape);
    return true;
  }
  // Merge a's axes into runs that are contiguous with each other, then split them into the new axes.
  std::vector<std::pair<int64_t, int64_t>> runs;  // (size, innermost stride)
  for (size_t d = 0; d < a.ndim(); ++d) {
    if (a.shape()[d] == 1) continue;
    if (!runs.empty() && runs.back().second == a.strides()[d] * a.shape()[d]) {
      runs.back().first *= a.shape()[d];
      runs.back().second = a.strides()[d];
    } else {
      runs.emplace_back(a.shape()[d], a.strides()[d]);
    }
  }
  out.assign(shape.size(), 0);
  size_t r = 0;
  int64_t remaining = runs.empty() ? 1 : runs[0].first;
  for (int i = 0; i < static_cast<int>(shape.size()); ++i) {
    int64_t n = shape[i];
    if (n == 1) {
      out[i] = 0;
      continue;
    }
    if (r >= runs.size() || remaining % n != 0) return false;
    remaining /= n;
    out[i] = runs[r].second * remaining;
    if (remaining == 1) {
      ++r;
      remaining = r < runs.size() ? runs[r].first : 1;
    }
  }
  return true;
}

Shape resolve_shape(const array& a, Shape shape) {
  int infer = -1;
  size_t known = 1;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == -1) {
      if (infer >= 0) fail("[reshape] Reshape can only infer one dimension.");
      infer = static_cast<int>(i);
    } else if (shape[i] < 0) {
      fail("[reshape] Invalid negative dimension in " + shape_text(shape) + ".");
    } else {
      known *= size_t(shape[i]);
    }
  }
  if (infer >= 0) {
    if (known == 0 || a.size() % known != 0) {
      fail("[reshape] Cannot infer the shape of an array of size " + std::to_string(a.size()) + " into shape " +
           shape_text(shape) + ".");
    }
    shape[infer] = static_cast<int32_t>(a.size() / known);
  }
  if (shape_size(shape) != a.size()) {
    fail("[reshape] Cannot reshape array of size " + std::to_string(a.size()) + " into shape " + shape_text(shape) +
         ".");
  }
  return shape;
}

}  // namespace

array reshape(const array& a, Shape shape, StreamOrDevice) {
  grad::Scope scope("reshape", a);
  shape = resolve_shape(a, std::move(shape));
  Strides st;
  if (reshape_strides(a, shape, st)) return scope.record(array::view(a, shape, st, a.offset()), grad::rules::reshape());
  array c = copy(a);
  return scope.record(array::view(c, shape, row_strides(shape), 0), grad::rules::reshape());
}

array flatten(const array& a, int start_axis, int end_axis, StreamOrDevice s) {
  int nd = static_cast<int>(a.ndim());
  if (nd == 0) return reshape(a, {1}, s);
  start_axis = normalize_axis(start_axis, nd, "flatten");
  end_axis = normalize_axis(end_axis, nd, "flatten");
  if (end_axis < start_axis) fail("[flatten] start_axis must be less than or equal to end_axis.");
  Shape shape(a.shape().begin(), a.shape().begin() + start_axis);
  int64_t n = 1;
  for (int i = start_axis; i <= end_axis; ++i) n *= a.shape(i);
  shape.push_back(static_cast<int32_t>(n));
  shape.insert(shape.end(), a.shape().begin() + end_axis + 1, a.shape().end());
  return reshape(a, shape, s);
}

array flatten(const array& a, StreamOrDevice s) { return flatten(a, 0, -1, s); }

array unflatten(const array& a, int axis, Shape shape, StreamOrDevice s) {
  axis = normalize_axis(axis, static_cast<int>(a.ndim()), "unflatten");
  int infer = -1;
  int64_t known = 1;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == -1) {
      infer = static_cast<int>(i);
    } else {
      known *= shape[i];
    }
  }
  if (infer >= 0) shape[infer] = static_cast<int32_t>(a.shape(axis) / std::max<int64_t>(known, 1));
  Shape out(a.shape().begin(), a.shape().begin() + axis);
  out.insert(out.end(), shape.begin(), shape.end());
  out.insert(out.end(), a.shape().begin() + axis + 1, a.shape().end());
  return reshape(a, out, s);
}

array transpose(const array& a, std::vector<int> axes, StreamOrDevice) {
  grad::Scope scope("transpose", a);
  int nd = static_cast<int>(a.ndim());
  if (static_cast<int>(axes.size()) != nd) {
    fail("[transpose] Received " + std::to_string(axes.size()) + " axes for array with " + std::to_string(nd) +
         " dimensions.");
  }
  std::vector<bool> seen(nd, false);
  Shape shape(nd);
  Strides st(nd);
  for (int i = 0; i < nd; ++i) {
    int ax = normalize_axis(axes[i], nd, "transpose");
    if (seen[ax]) fail("[transpose] Repeat axes not allowed.");
    seen[ax] = true;
    shape[i] = a.shape()[ax];
    st[i] = a.strides()[ax];
  }
  return scope.record(array::view(a, shape, st, a.offset()), grad::rules::transpose(axes));
}

array transpose(const array& a, StreamOrDevice s) {
  std::vector<int> axes(a.ndim());
  std::iota(axes.rbegin(), axes.rend(), 0);
  return transpose(a, axes, s);
}

array swapaxes(const array& a, int axis1, int axis2, StreamOrDevice s) {
  int nd = static_cast<int>(a.ndim());
  axis1 = normalize_axis(axis1, nd, "swapaxes");
  axis2 = normalize_axis(axis2, nd, "swapaxes");
  std::vector<int> axes(nd);
  std::iota(axes.begin(), axes.end(), 0);
  std::swap(axes[axis1], axes[axis2]);
  return transpose(a, axes, s);
}

array moveaxis(const array& a, int source, int destination, StreamOrDevice s) {
  int nd = static_cast<int>(a.ndim());
  source = normalize_axis(source, nd, "moveaxis");
  destination = normalize_axis(destination, nd, "moveaxis");
  std::vector<int> axes;
  for (int i = 0; i < nd; ++i) {
    if (i != source) axes.push_back(i);
  }
  axes.insert(axes.begin() + destination, source);
  return transpose(a, axes, s);
}

array squeeze(const array& a, const std::vector<int>& axes, StreamOrDevice) {
  int nd = static_cast<int>(a.ndim());
  std::vector<bool> drop(nd, false);
  for (int ax : axes) {
    int n = normalize_axis(ax, nd, "squeeze");
    if (a.shape(n) != 1) fail("[squeeze] Cannot squeeze axis with size other than 1.");
    drop[n] = true;
  }
  Shape shape;
  Strides st;
  for (int i = 0; i < nd; ++i) {
    if (drop[i]) continue;
    shape.push_back(a.shape()[i]);
    st.push_back(a.strides()[i]);
  }
  return array::view(a, shape, st, a.offset());
}

array squeeze(const array& a, int axis, StreamOrDevice s) { return squeeze(a, std::vector<int>{axis}, s); }

array squeeze(const array& a, StreamOrDevice s) {
  std::vector<int> axes;
  for (size_t i = 0; i < a.ndim(); ++i) {
    if (a.shape()[i] == 1) axes.push_back(static_cast<int>(i));
  }
  return squeeze(a, axes, s);
}

array expand_dims(const array& a, const std::vector<int>& axes, StreamOrDevice) {
  int out_nd = static_cast<int>(a.ndim() + axes.size());
  std::vector<bool> added(out_nd, false);
  for (int ax : axes) {
    int n = normalize_axis(ax, out_nd, "expand_dims");
    if (added[n]) fail("[expand_dims] Duplicate axes.");
    added[n] = true;
  }
  Shape shape;
  Strides st;
  size_t src = 0;
  for (int i = 0; i < out_nd; ++i) {
    if (added[i]) {
      shape.push_back(1);
      st.push_back(src < a.ndim() ? a.strides()[src] * a.shape()[src] : 1);
    } else {
      shape.push_back(a.shape()[src]);
      st.push_back(a.strides()[src]);
      ++src;
    }
  }
  return array::view(a, shape, st, a.offset());
}

array expand_dims(const array& a, int axis, StreamOrDevice s) { return expand_dims(a, std::vector<int>{axis}, s); }

array concatenate(std::vector<array> arrays, int axis, StreamOrDevice) {
  if (arrays.empty()) fail("[concatenate] No arrays provided for concatenation.");
  grad::Scope scope("concatenate", arrays);
  int nd = static_cast<int>(arrays[0].ndim());
  if (nd == 0) fail("[concatenate] Cannot concatenate scalars.");
  axis = normalize_axis(axis, nd, "concatenate");
  Dtype t = arrays[0].dtype();
  Shape shape = arrays[0].shape();
  shape[axis] = 0;
  for (const array& x : arrays) {
    if (static_cast<int>(x.ndim()) != nd) fail("[concatenate] All the input arrays must have the same number of dimensions.");
    for (int d = 0; d < nd; ++d) {
      if (d != axis && x.shape(d) != arrays[0].shape(d)) {
        fail("[concatenate] All the input array dimensions must match exactly except for the concatenation axis. "
             "However, the provided shapes are " + shape_text(arrays[0].shape()) + " and " + shape_text(x.shape()) + ".");
      }
    }
    shape[axis] += x.shape(axis);
    t = promote_types(t, x.dtype());
  }
  array out = array::empty(shape, t);
  int64_t offset = 0;
  for (const array& x : arrays) {
    if (x.size() > 0) {
      array dst = array::view(out, x.shape(), out.strides(), offset * out.strides()[axis]);
      detail::copy_into(x, dst.raw_data(), t, dst.strides());
    }
    offset += x.shape(axis);
  }
  return scope.record(out, grad::rules::concatenate(axis));
}

array concatenate(std::vector<array> arrays, StreamOrDevice s) {
  for (array& a : arrays) a = flatten(a);
  return concatenate(std::move(arrays), 0, s);
}

array stack(const std::vector<array>& arrays, int axis, StreamOrDevice s) {
  if (arrays.empty()) fail("[stack] No arrays provided for stacking.");
  for (const array& a : arrays) {
    if (a.shape() != arrays[0].shape()) fail("[stack] All arrays must have the same shape.");
  }
  int nd = static_cast<int>(arrays[0].ndim()) + 1;
  axis = normalize_axis(axis, nd, "stack");
  std::vector<array> parts;
  parts.reserve(arrays.size());
  for (const array& a : arrays) parts.push_back(expand_dims(a, axis));
  return concatenate(std::move(parts), axis, s);
}

array stack(const std::vector<array>& arrays, StreamOrDevice s) { return stack(arrays, 0, s); }

std::vector<array> split(const array& a, const Shape& indices, int axis, StreamOrDevice s) {
  int nd = static_cast<int>(a.ndim());
  axis = normalize_axis(axis, nd, "split");
  std::vector<array> out;
  int32_t n = a.shape(axis);
  int32_t start = 0;
  auto part = [&](int32_t lo, int32_t hi) {
    Shape st(nd, 0), sp = a.shape();
    st[axis] = std::clamp(lo, 0, n);
    sp[axis] = std::clamp(hi, st[axis], n);
    out.push_back(slice(a, st, sp, s));
  };
  for (int32_t idx : indices) {
    int32_t i = idx < 0 ? idx + n : idx;
    part(start, i);
    start = i;
  }
  part(start, n);
  return out;
}

std::vector<array> split(const array& a, const Shape& indices, StreamOrDevice s) { return split(a, indices, 0, s); }

std::vector<array> split(const array& a, int num_splits, int axis, StreamOrDevice s) {
  int ax = normalize_axis(axis, static_cast<int>(a.ndim()), "split");
  if (num_splits <= 0 || a.shape(ax) % num_splits != 0) {
    fail("[split] Array split does not result in sub arrays with equal size.");
  }
  Shape idx;
  int32_t step = a.shape(ax) / num_splits;
  for (int i = 1; i < num_splits; ++i) idx.push_back(i * step);
  return split(a, idx, ax, s);
}

std::vector<array> split(const array& a, int num_splits, StreamOrDevice s) { return split(a, num_splits, 0, s); }

Shape broadcast_shapes(const Shape& a, const Shape& b) {
  size_t nd = std::max(a.size(), b.size());
  Shape out(nd);
  for (size_t i = 0; i < nd; ++i) {
    int32_t da = i < nd - a.size() ? 1 : a[i - (nd - a.size())];
    int32_t db = i < nd - b.size() ? 1 : b[i - (nd - b.size())];
    if (da != db && da != 1 && db != 1) {
      fail("[broadcast_shapes] Shapes " + shape_text(a) + " and " + shape_text(b) + " cannot be broadcast.");
    }
    out[i] = da == 1 ? db : da;
  }
  return out;
}

array broadcast_to(const array& a, const Shape& shape, StreamOrDevice) {
  if (a.shape() == shape) return a;
  grad::Scope scope("broadcast_to", a);
  return scope.record(detail::broadcast_view(a, shape), grad::rules::broadcast());
}

std::vector<array> broadcast_arrays(const std::vector<array>& inputs, StreamOrDevice s) {
  Shape shape;
  for (const array& a : inputs) shape = broadcast_shapes(shape, a.shape());
  std::vector<array> out;
  for (const array& a : inputs) out.push_back(broadcast_to(a, shape, s));
  return out;
}

array repeat(const array& a, int repeats, int axis, StreamOrDevice s) {
  int nd = static_cast<int>(a.ndim());
  axis = normalize_axis(axis, nd, "repeat");
  if (repeats < 0) fail("[repeat] Number of repeats cannot be negative.");
  array e = expand_dims(a, axis + 1);
  Shape bs = e.shape();
  bs[axis + 1] = repeats;
  Shape out = a.shape();
  out[axis] *= repeats;
  return reshape(copy(broadcast_to(e, bs)), out, s);
}

array repeat(const array& a, int repeats, StreamOrDevice s) { return repeat(flatten(a), repeats, 0, s); }

array tile(const array& a, std::vector<int> reps, StreamOrDevice s) {
  int nd = static_cast<int>(std::max(a.ndim(), reps.size()));
  array x = a;
  if (static_cast<int>(x.ndim()) < nd) {
    Shape sh(nd - x.ndim(), 1);
    sh.insert(sh.end(), x.shape().begin(), x.shape().end());
    x = reshape(x, sh);
  }
  while (static_cast<int>(reps.size()) < nd) reps.insert(reps.begin(), 1);
  Shape expanded, bshape, out;
  for (int i = 0; i < nd; ++i) {
    expanded.push_back(1);
    expanded.push_back(x.shape(i));
    bshape.push_back(reps[i]);
    bshape.push_back(x.shape(i));
    out.push_back(reps[i] * x.shape(i));
  }
  return reshape(copy(broadcast_to(reshape(x, expanded), bshape)), out, s);
}

array pad(const array& a, const std::vector<std::pair<int, int>>& widths, const array& value, StreamOrDevice s) {
  if (widths.size() != a.ndim()) fail("[pad] Invalid number of padding sizes passed.");
  Shape shape = a.shape();
  Shape start(a.ndim()), stop(a.ndim());
  for (size_t i = 0; i < a.ndim(); ++i) {
    if (widths[i].first < 0 || widths[i].second < 0) fail("[pad] Invalid negative padding.");
    shape[i] += widths[i].first + widths[i].second;
    start[i] = widths[i].first;
    stop[i] = widths[i].first + a.shape()[i];
  }
  array out = full(shape, value, a.dtype(), s);
  return slice_update(std::move(out), a, start, stop, s);
}

array pad(const array& a, const std::vector<std::pair<int, int>>& widths, StreamOrDevice s) {
  return pad(a, widths, array(0, a.dtype()), s);
}

namespace {

// Resolves one axis of a strided slice like Python: returns (first index, count).
std::pair<int64_t, int64_t> resolve_slice(int64_t n, int64_t start, int64_t stop, int64_t step) {
  if (step == 0) fail("[slice] Slice step cannot be zero.");
  if (step > 0) {
    if (start < 0) start += n;
    if (stop < 0) stop += n;
    start = std::clamp<int64_t>(start, 0, n);
    stop = std::clamp<int64_t>(stop, 0, n);
    return {start, stop > start ? (stop - start + step - 1) / step : 0};
  }
  if (start < 0) {
    start += n;
    if (start < 0) start = -1;
  } else if (start >= n) {
    start = n - 1;
  }
  if (stop < 0) {
    stop += n;
    if (stop < 0) stop = -1;
  } else if (stop >= n) {
    stop = n - 1;
  }
  return {start, start > stop ? (start - stop - 1) / (-step) + 1 : 0};
}

}  // namespace

array slice(const array& a, Shape start, Shape stop, Shape strides, StreamOrDevice) {
  grad::Scope scope("slice", a);
  size_t nd = a.ndim();
  if (start.size() != nd || stop.size() != nd || strides.size() != nd) {
    fail("[slice] Invalid number of indices or strides for array with dimension " + std::to_string(nd) + ".");
  }
  Shape shape(nd);
  Strides st(nd);
  int64_t offset = a.offset();
  for (size_t i = 0; i < nd; ++i) {
    auto [first, count] = resolve_slice(a.shape()[i], start[i], stop[i], strides[i]);
    shape[i] = static_cast<int32_t>(count);
    st[i] = a.strides()[i] * strides[i];
    if (count > 0) offset += first * a.strides()[i];
  }
  return scope.record(array::view(a, shape, st, offset), grad::rules::slice(start, stop, strides));
}

array slice(const array& a, Shape start, Shape stop, StreamOrDevice s) {
  return slice(a, std::move(start), std::move(stop), Shape(a.ndim(), 1), s);
}

array slice_update(array src, const array& update, Shape start, Shape stop, Shape strides, StreamOrDevice s) {
  grad::refuse("slice_update", src, update);
  src.detach();
  array target = slice(src, std::move(start), std::move(stop), std::move(strides), s);
  array u = broadcast_to(update, target.shape());
  if (target.size() == 0) return src;
  detail::copy_into(u, target.raw_data(), src.dtype(), target.strides());
  return src;
}

array slice_update(array src, const array& update, Shape start, Shape stop, StreamOrDevice s) {
  Shape strides(src.ndim(), 1);
  return slice_update(std::move(src), update, std::move(start), std::move(stop), std::move(strides), s);
}

}  // namespace tamsel::mx
