#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

array floor_divide(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "floor_divide", []<typename C>(C x, C y) -> C {
    if constexpr (std::is_floating_point_v<C>) {
      return std::floor(x / y);
    } else if constexpr (std::is_same_v<C, bool>) {
      return x;
    } else {
      if (y == 0) return 0;
      if constexpr (std::is_signed_v<C>) {
        if (y == C(-1)) return wrap_sub(C(0), x);
        C q = x / y;
        if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
        return q;
      } else {
        return x / y;
      }
    }
  });
}
array remainder(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "remainder", []<typename C>(C x, C y) -> C {
    if constexpr (std::is_floating_point_v<C>) {
      C r = std::fmod(x, y);
      if (r != 0 && ((r < 0) != (y < 0))) r += y;
      return r;
    } else if constexpr (std::is_same_v<C, bool>) {
      return false;
    } else {
      if (y == 0) return 0;
      if constexpr (std::is_signed_v<C>) {
        if (y == C(-1)) return 0;
        C r = x % y;
        if (r != 0 && ((r < 0) != (y < 0))) r += y;
        return r;
      } else {
        return x % y;
      }
    }
  });
}

}  // namespace tamsel::mx
