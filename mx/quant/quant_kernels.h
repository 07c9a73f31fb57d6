#pragma once
// Internal to mx/quant: the kernels behind dequantize and quantized_matmul, built once per instruction
// set (quant_kernels.cpp through tamsel_isa_kernels) and called through kernels::with_isa.
#include <cstdint>

#include "mx/kernels/isa.h"
#include "mx/quant/formats.h"

namespace tamsel::mx::quant {

// Up to this many rows of x stream the codes in one call; quantized_matmul streams more in blocks of at
// most this many where that measured faster (8-bit affine codes), else dequantises tiles of W for sgemm.
constexpr int kStreamRows = 64;

// Rows [o0, o1) of the matrix as float32 values [o1 − o0, K], rounded as dequantize rounds them.
template <kernels::Isa I>
void dequantize_rows(const Matrix& m, int64_t o0, int64_t o1, float* out);

// y[M, O] = x · Wᵀ for M ≤ kStreamRows rows of x (float32 [M, K]), threaded across tiles of outputs.
// Every y[r, o] is computed the same way whatever the number of rows, so a row's result does not
// depend on the rows it shares a call with (save that on the vector paths an x holding an infinity or
// a NaN sends every row of 8-bit affine codes to the float product, which keeps them).
// On the avx2 path avx_vnni takes the AVX-VNNI form of the 8-bit products where the CPU has it (the
// tests run both forms; the product's callers take kernels::avx_vnni()).
template <kernels::Isa I>
void stream_product(const Matrix& m, const float* x, int M, float* y, bool avx_vnni = kernels::avx_vnni());

}  // namespace tamsel::mx::quant
