#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

// Comparisons and logic.
array equal(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::boolean, "equal", [](auto x, auto y) { return x == y; });
}
array not_equal(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::boolean, "not_equal", [](auto x, auto y) { return x != y; });
}
array logical_and(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, bool_, Out::same, "logical_and", [](bool x, bool y) { return x && y; });
}
array logical_or(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, bool_, Out::same, "logical_or", [](bool x, bool y) { return x || y; });
}
array logical_not(const array& a, StreamOrDevice) {
  return unary(a, bool_, Out::same, "logical_not", [](bool x) { return !x; });
}

}  // namespace tamsel::mx
