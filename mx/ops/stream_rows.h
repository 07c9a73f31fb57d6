#pragma once
// Internal to mx/ops: the dense product for few rows, built once per instruction set
// (stream_rows.cpp through tamsel_isa_kernels) and called through kernels::with_isa by weight_product (blas.h).
#include <cstdint>

#include "mx/core/dtype.h"
#include "mx/kernels/isa.h"

namespace tamsel::mx::detail {

// Products with few rows stream the weights once instead of going through sgemm, which reads them
// far below memory bandwidth at these shapes (and would need the 16-bit types converted first). From
// four rows on, each tile of weights is widened once into a panel that blocks of rows share. Up to
// 32 rows the panel beats sgemm on the widened weight (26 × 896 × 3584 on two threads: 1.1 ms against
// 1.5); by 64 the two draw level. It takes every row of the audio encoder's pulses, whose results then
// no longer depend on how sgemm is sliced over the threads.
constexpr int64_t kStreamRows = 32;

// Whether path I multiplies bfloat16 weights in bfloat16 dot products (x rounded to bfloat16 once per
// product, float32 sums; the bound is stated in stream_rows.cpp). Those products take any number of rows:
// from 33 rows on they beat sgemm on the widened weight too.
constexpr bool bf16_dot_products(kernels::Isa I) { return I == kernels::Isa::avx512bf16; }

// y[m, n] = alpha · Σ_k x[m, k] · w[n, k] (+ beta · y[m, n]) for x float32 [M, K] and w [N, K] of type T
// (float, bfloat16_t or float16_t), M ≤ kStreamRows unless T is bfloat16_t and bf16_dot_products(I).
template <kernels::Isa I, typename T>
void stream_rows(const float* x, const T* w, int64_t M, int64_t N, int64_t K, float alpha, float beta, float* y);

}  // namespace tamsel::mx::detail
