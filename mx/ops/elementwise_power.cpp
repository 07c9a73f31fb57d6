#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

array power(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "power", []<typename C>(C x, C y) -> C {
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
  return binary<Out::same>(a, b, float_type(a, b), "logaddexp", []<typename C>(C x, C y) -> C
                  requires std::is_floating_point_v<C> {
    if (std::isinf(x) && x == y) return x;
    C m = std::max(x, y);
    return m + std::log1p(std::exp(-std::abs(x - y)));
  });
}
array arctan2(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, float_type(a, b), "arctan2", []<typename C>(C x, C y)
                  requires std::is_floating_point_v<C> { return std::atan2(x, y); });
}

}  // namespace tamsel::mx
