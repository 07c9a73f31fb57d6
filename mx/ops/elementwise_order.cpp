#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

array greater(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::boolean>(a, b, promoted(a, b), "greater", [](auto x, auto y) { return x > y; });
}
array greater_equal(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::boolean>(a, b, promoted(a, b), "greater_equal", [](auto x, auto y) { return x >= y; });
}
array less(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::boolean>(a, b, promoted(a, b), "less", [](auto x, auto y) { return x < y; });
}
array less_equal(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::boolean>(a, b, promoted(a, b), "less_equal", [](auto x, auto y) { return x <= y; });
}

}  // namespace tamsel::mx
