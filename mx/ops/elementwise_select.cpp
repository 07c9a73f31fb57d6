#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"
#include "mx/ops/reduction.h"

namespace tamsel::mx {

using namespace elementwise;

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
  return binary<Out::boolean>(a, b, t == float64 ? float64 : float32, "isclose",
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
  dispatch_all_types(t, [&]<typename T>() {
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

}  // namespace tamsel::mx
