#pragma once
// Arrays made from nothing or from another array's type: zeros, ones, full, arange, astype, copies.
#include "mx/core/array.h"

namespace tamsel::mx {

// An array of `shape` filled with `value` (broadcast), converted to dtype; full(shape, -inf) is how masks start.
array full(const Shape& shape, const array& value, Dtype dtype, StreamOrDevice s = {});
array full(const Shape& shape, const array& value, StreamOrDevice s = {});
template <typename T>
array full(const Shape& shape, T value, Dtype dtype, StreamOrDevice s = {}) {
  return full(shape, array(value, dtype), dtype, s);
}
template <typename T>
array full(const Shape& shape, T value, StreamOrDevice s = {}) {
  return full(shape, array(value), s);
}
array zeros(const Shape& shape, Dtype dtype, StreamOrDevice s = {});
inline array zeros(const Shape& shape, StreamOrDevice s = {}) { return zeros(shape, float32, s); }
array zeros_like(const array& a, StreamOrDevice s = {});
array ones(const Shape& shape, Dtype dtype, StreamOrDevice s = {});
inline array ones(const Shape& shape, StreamOrDevice s = {}) { return ones(shape, float32, s); }
array ones_like(const array& a, StreamOrDevice s = {});
// [n, m] with ones on diagonal k: identity matrices and masks.
array eye(int n, int m, int k, Dtype dtype, StreamOrDevice s = {});
inline array eye(int n, Dtype dtype = float32, StreamOrDevice s = {}) { return eye(n, n, 0, dtype, s); }
// Lower-triangular ones [n, m] below and on diagonal k: causal masks.
array tri(int n, int m, int k, Dtype dtype, StreamOrDevice s = {});
array tril(const array& a, int k = 0, StreamOrDevice s = {});
array triu(const array& a, int k = 0, StreamOrDevice s = {});

// start, start + step, … below stop; float32 unless a type is given (mlx's rule).
array arange(double start, double stop, double step, Dtype dtype, StreamOrDevice s = {});
array arange(double start, double stop, double step, StreamOrDevice s = {});
array arange(double start, double stop, Dtype dtype, StreamOrDevice s = {});
array arange(double start, double stop, StreamOrDevice s = {});
array arange(double stop, Dtype dtype, StreamOrDevice s = {});
array arange(double stop, StreamOrDevice s = {});
// The integer forms give int32, as mlx's.
array arange(int start, int stop, int step, StreamOrDevice s = {});
array arange(int start, int stop, StreamOrDevice s = {});
array arange(int stop, StreamOrDevice s = {});
// n evenly spaced values from start to stop inclusive.
array linspace(double start, double stop, int num = 50, Dtype dtype = float32, StreamOrDevice s = {});

// The values converted to dtype (a fresh row-contiguous array; the same array when already of that type).
array astype(const array& a, Dtype dtype, StreamOrDevice s = {});
// A row-contiguous copy of the values, with its own buffer.
array copy(const array& a, StreamOrDevice s = {});
// The same values laid out row-contiguously; a when it already is (mlx's contiguous).
array contiguous(const array& a, bool allow_col_major = false, StreamOrDevice s = {});
// The same bytes read as another type: the last axis scales by the size ratio (uint8 [O, K/2] read as
// uint32 gives [O, K/8]; uint16 read as bfloat16 keeps its shape). A view when a is row-contiguous.
array view(const array& a, Dtype dtype, StreamOrDevice s = {});

}  // namespace tamsel::mx
