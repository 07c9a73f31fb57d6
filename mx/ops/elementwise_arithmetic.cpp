#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

// Binary arithmetic.
array add(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "add", []<typename C>(C x, C y) { return wrap_add(x, y); });
}
array subtract(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "subtract", []<typename C>(C x, C y) { return wrap_sub(x, y); });
}
array multiply(const array& a, const array& b, StreamOrDevice) {
  return binary(a, b, promoted(a, b), Out::same, "multiply", []<typename C>(C x, C y) { return wrap_mul(x, y); });
}

}  // namespace tamsel::mx
