#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

array floor(const array& a, StreamOrDevice) {
  if (!is_floating(a.dtype())) return a;
  return unary<Out::same>(a, a.dtype(), "floor", []<typename C>(C x) requires std::is_floating_point_v<C> {
    return std::floor(x);
  });
}
array ceil(const array& a, StreamOrDevice) {
  if (!is_floating(a.dtype())) return a;
  return unary<Out::same>(a, a.dtype(), "ceil", []<typename C>(C x) requires std::is_floating_point_v<C> {
    return std::ceil(x);
  });
}
array round(const array& a, int decimals, StreamOrDevice) {
  if (!is_floating(a.dtype())) return a;
  double scale = std::pow(10.0, decimals);
  return unary<Out::same>(a, a.dtype(), "round", [=]<typename C>(C x) requires std::is_floating_point_v<C> {
    return decimals == 0 ? std::nearbyint(x) : C(std::nearbyint(double(x) * scale) / scale);
  });
}

#define TAMSEL_MX_FLOAT_TEST(name, expr)                                                           \
  array name(const array& a, StreamOrDevice) {                                                     \
    if (!is_floating(a.dtype())) return zeros(a.shape(), bool_);                                   \
    return unary<Out::boolean>(a, a.dtype(), #name, []<typename C>(C x) requires std::is_floating_point_v<C> { \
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
  return unary<Out::boolean>(a, a.dtype(), "isfinite", []<typename C>(C x) requires std::is_floating_point_v<C> {
    return bool(std::isfinite(x));
  });
}

array nan_to_num(const array& a, float nan, std::optional<float> posinf, std::optional<float> neginf, StreamOrDevice) {
  if (!is_floating(a.dtype())) return a;
  return dispatch_float_types(a.dtype(), "nan_to_num", [&]<typename T>() {
    double big = a.dtype() == float16 ? 65504.0
                 : a.dtype() == bfloat16 ? 3.3895313892515355e38
                 : a.dtype() == float32 ? double(std::numeric_limits<float>::max())
                                        : std::numeric_limits<double>::max();
    double pos = posinf ? double(*posinf) : big;
    double neg = neginf ? double(*neginf) : -big;
    return unary<Out::same>(a, a.dtype(), "nan_to_num", [=]<typename C>(C x) requires std::is_floating_point_v<C> {
      if (std::isnan(x)) return C(nan);
      if (std::isinf(x)) return C(x > 0 ? pos : neg);
      return x;
    });
  });
}

// A node of its own over the same buffer, never tracked by a gradient tape.
array stop_gradient(const array& a, StreamOrDevice) { return array::view(a, a.shape(), a.strides(), a.offset()); }

}  // namespace tamsel::mx
