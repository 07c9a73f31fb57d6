#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

array divide(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, float_type(a, b), "divide", []<typename C>(C x, C y)
                  requires std::is_floating_point_v<C> { return x / y; });
}
array maximum(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "maximum", []<typename C>(C x, C y) { return nan_max(x, y); });
}
array minimum(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "minimum", []<typename C>(C x, C y) { return nan_min(x, y); });
}

}  // namespace tamsel::mx
