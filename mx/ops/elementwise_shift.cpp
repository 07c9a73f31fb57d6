#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

array left_shift(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "left_shift", []<IntegerLike C>(C x, C y) -> C {
    if constexpr (std::is_same_v<C, bool>) {
      return x && !y;
    } else {
      using UC = std::make_unsigned_t<C>;
      return y < 0 || y >= C(sizeof(C) * 8) ? C(0) : C(UC(x) << y);
    }
  });
}
array right_shift(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "right_shift", []<IntegerLike C>(C x, C y) -> C {
    if constexpr (std::is_same_v<C, bool>) {
      return x && !y;
    } else {
      if (y < 0 || y >= C(sizeof(C) * 8)) return x < 0 ? C(-1) : C(0);
      return C(x >> y);
    }
  });
}

}  // namespace tamsel::mx
