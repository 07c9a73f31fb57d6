#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

// Unary math.
array negative(const array& a, StreamOrDevice) {
  if (a.dtype() == bool_) fail("[negative] Not supported for bool, use logical_not instead.");
  return unary<Out::same>(a, a.dtype(), "negative", []<typename C>(C x) { return wrap_sub(C(0), x); });
}
array abs(const array& a, StreamOrDevice) {
  return unary<Out::same>(a, a.dtype(), "abs", []<typename C>(C x) -> C {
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
  return unary<Out::same>(a, a.dtype(), "sign", []<typename C>(C x) -> C {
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
  return unary<Out::same>(a, a.dtype(), "square", []<typename C>(C x) { return wrap_mul(x, x); });
}

}  // namespace tamsel::mx
