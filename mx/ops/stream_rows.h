#pragma once
// Internal to mx/ops/linalg: the dense product for few rows, built once per instruction set
// (stream_rows.cpp through tamsel_isa_kernels) and called through kernels::with_isa.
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

// y[m, n] = alpha · Σ_k x[m, k] · w[n, k] (+ beta · y[m, n]) for x float32 [M ≤ kStreamRows, K] and
// w [N, K] of type T (float, bfloat16_t or float16_t).
template <kernels::Isa I, typename T>
void stream_rows(const float* x, const T* w, int64_t M, int64_t N, int64_t K, float alpha, float beta, float* y);

}  // namespace tamsel::mx::detail
