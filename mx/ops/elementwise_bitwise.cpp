#include "mx/ops/elementwise.h"

#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

array bitwise_and(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "bitwise_and", []<IntegerLike C>(C x, C y) { return C(x & y); });
}
array bitwise_or(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "bitwise_or", []<IntegerLike C>(C x, C y) { return C(x | y); });
}
array bitwise_xor(const array& a, const array& b, StreamOrDevice) {
  return binary<Out::same>(a, b, promoted(a, b), "bitwise_xor", []<IntegerLike C>(C x, C y) { return C(x ^ y); });
}

}  // namespace tamsel::mx
