#pragma once
// Internal to engine/encoder_stream: the bodies of the fused encoder kernels (residual layer norm, tail
// attention), each built once per instruction set (its *_rows.cpp through tamsel_isa_kernels) and
// called through mx::kernels::with_isa, so that every path runs, and is tested, on any machine that has
// it. They take plain pointers: the kernel objects read the arrays in the everyday build.
#include <cstdint>

#include "mx/core/dtype.h"
#include "mx/kernels/isa.h"

namespace tamsel::engine::EncoderKernels {

using mx::kernels::Isa;

// h = T(x + r); y = T(T(w · T((h − mean) / sqrt(var + eps))) + b), statistics in float32 over the
// rounded h, for `rows` rows of width d.
template <Isa I, typename T>
void residualLayerNorm(const T* x, const T* r, const float* w, const float* b, int64_t rows, int64_t d, float eps,
                       T* h, T* y);

// The tail attention (see encoder_attention_kernel.h): l query rows over p prefix keys (rows
// prefixStride apart per head) and the tail's own l keys, an optional additive mask [l, p + l].
struct AttentionShape {
  int64_t heads, prefix, tail, prefixStride;
  float scale;
  const float* mask;  // null: no mask
};
template <Isa I, typename T, typename KT>
void encoderAttention(const AttentionShape& shape, const T* qkv, const KT* pk, const KT* pv, T* out);

}  // namespace tamsel::engine::EncoderKernels
