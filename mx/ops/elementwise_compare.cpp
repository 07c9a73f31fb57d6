#include "mx/ops/elementwise.h"

#include <concepts>

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

// Comparisons and logic.
array equal(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::boolean>(a, b, promoted(a, b), "equal", [](auto x, auto y) { return x == y; });
}
array not_equal(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::boolean>(a, b, promoted(a, b), "not_equal", [](auto x, auto y) { return x != y; });
}
array logical_and(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, bool_, "logical_and", []<std::same_as<bool> C>(C x, C y) { return x && y; });
}
array logical_or(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, bool_, "logical_or", []<std::same_as<bool> C>(C x, C y) { return x || y; });
}
array logical_not(const array& a, StreamOrDevice) {
  return unary<Out::same>(a, bool_, "logical_not", []<std::same_as<bool> C>(C x) { return !x; });
}

}  // namespace tamsel::mx
