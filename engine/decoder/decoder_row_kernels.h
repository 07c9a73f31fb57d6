#pragma once
// Internal to engine/decoder: the bodies of the decoder's custom kernels (residual norm, q/k/v
// epilogue, ring attention, batched 8-bit product), each built once per instruction set (its
// *_rows.cpp through tamsel_isa_kernels) and called through mx::kernels::with_isa, so that every path
// runs, and is tested, on any machine that has it. They take plain pointers: the kernel objects read
// the arrays in the everyday build.
#include <cstdint>

#include "mx/core/dtype.h"
#include "mx/kernels/isa.h"

namespace tamsel::engine::DecoderKernels {

using mx::kernels::Isa;

// h = T(x + r), y = T(w · T(h / sqrt(mean(h²) + eps))) for `rows` rows of width d.
template <Isa I, typename T>
void residualRmsNorm(const T* x, const T* r, const float* w, int64_t rows, int d, float eps, T* h, T* y);

// The q/k/v epilogue over rows of (nHeads + 2·nKVHeads) heads of 128: query and key heads normalised
// with their norm weights, values copied, all written head-major. Without queries (qNorm and q null)
// only the key and value heads are read.
struct EpilogueShape {
  int nHeads, nKVHeads, rows;
  float eps;
};
template <Isa I, typename T>
void qkvEpilogue(const T* qkv, const float* qNorm, const float* kNorm, const EpilogueShape& shape, T* q, T* k, T* v);

// One ring attention dispatch (see ring_attention.h): rows new queries over the live slots.
struct RingShape {
  int nHeads, nKVHeads, live, slots, queryStride, partitions, rows;
  float scale, eps;
  const float* qNorm;           // [128]
  const int32_t* liveSlots;     // [live]
  const int32_t* positions;     // [rows]
  const float *cosT, *sinT;     // [16384, 64]
};
template <Isa I, typename T, typename KT>
void ringAttention(const RingShape& shape, const T* q, const KT* ringK, const KT* ringV, T* out);

// y [M, N] = x [M ≤ 8, K] times 8-bit group-64 affine codes [N, K] (scales and biases [N, K/64]);
// xs holds each row's group sums of x [M, K/64].
template <Isa I, typename T>
void batchedQmv8(const float* x, const float* xs, int M, int K, int64_t N, const uint8_t* codes, const float* scales,
                 const float* biases, T* y);

}  // namespace tamsel::engine::DecoderKernels
