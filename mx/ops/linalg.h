#pragma once
// Matrix products and convolutions, on OpenBLAS. float32 runs sgemm directly; float16 and bfloat16 are
// converted to float32, multiplied with float32 accumulation and rounded back; float64 runs dgemm.
#include <utility>

#include "mx/core/array.h"

namespace tamsel::mx {

// a · b over the last two axes, the leading (batch) axes broadcast; a 1-D operand is a row (a) or a
// column (b) vector that is removed from the result. Transposed views are passed to BLAS as such.
array matmul(const array& a, const array& b, StreamOrDevice s = {});
// alpha · (a · b) + beta · c, c broadcast to the product's shape: a layer's bias + x · Wᵀ in one call.
array addmm(const array& c, const array& a, const array& b, float alpha = 1.0f, float beta = 1.0f,
            StreamOrDevice s = {});
// Sum of products over the last axis of a and the second-to-last of b (numpy's tensordot for 2 axes is
// not provided); inner and outer products of vectors.
array inner(const array& a, const array& b, StreamOrDevice s = {});
array outer(const array& a, const array& b, StreamOrDevice s = {});

// 1-D convolution: input [N, L, C_in], weight [C_out, K, C_in / groups] → [N, L_out, C_out].
array conv1d(const array& input, const array& weight, int stride = 1, int padding = 0, int dilation = 1,
             int groups = 1, StreamOrDevice s = {});
// 2-D convolution, channels last: input [N, H, W, C_in], weight [C_out, KH, KW, C_in / groups] →
// [N, H_out, W_out, C_out].
array conv2d(const array& input, const array& weight, const std::pair<int, int>& stride = {1, 1},
             const std::pair<int, int>& padding = {0, 0}, const std::pair<int, int>& dilation = {1, 1},
             int groups = 1, StreamOrDevice s = {});

}  // namespace tamsel::mx
