#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

// Binary arithmetic.
array add(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "add", []<typename C>(C x, C y) { return wrap_add(x, y); });
}
array subtract(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "subtract", []<typename C>(C x, C y) { return wrap_sub(x, y); });
}
array multiply(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "multiply", []<typename C>(C x, C y) { return wrap_mul(x, y); });
}

}  // namespace tamsel::mx
