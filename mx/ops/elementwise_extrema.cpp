#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

array divide(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, float_type(a, b), Out::same, "divide", []<typename C>(C x, C y)
                  requires std::is_floating_point_v<C> { return x / y; });
}
array maximum(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "maximum", []<typename C>(C x, C y) { return nan_max(x, y); });
}
array minimum(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "minimum", []<typename C>(C x, C y) { return nan_min(x, y); });
}

}  // namespace tamsel::mx
