#pragma once
// Internal to mx/quant: the kernels behind dequantize and quantized_matmul, built once per instruction
// set (quant_kernels.cpp through tamsel_isa_kernels) and called through kernels::with_isa.
#include <cstdint>

#include "mx/kernels/isa.h"
#include "mx/quant/formats.h"

namespace tamsel::mx::quant {

// Up to this many rows of x stream the codes; more dequantise tiles of W for sgemm.
constexpr int kStreamRows = 64;

// Rows [o0, o1) of the matrix as float32 values [o1 − o0, K], rounded as dequantize rounds them.
template <kernels::Isa I>
void dequantize_rows(const Matrix& m, int64_t o0, int64_t o1, float* out);

// y[M, O] = x · Wᵀ for M ≤ kStreamRows rows of x (float32 [M, K]), threaded across tiles of outputs.
// Every y[r, o] is computed the same way whatever the number of rows, so a row's result does not
// depend on the rows it shares a call with.
template <kernels::Isa I>
void stream_product(const Matrix& m, const float* x, int M, float* y);

// The same product with int8 activations, for 8-bit affine codes in groups of a multiple of 32 and
// kInt8MinRows to kStreamRows rows, on the vector paths (returns false, computing nothing, otherwise).
// Each row's group of x is rounded to q·a/64 with a its largest magnitude and |q| ≤ 64 (so that a code
// times two such values stays within vpmaddubsw's 16 bits), the codes multiply q in integers and the
// group's bias meets the exact float32 sum of x. Its error against the exact product of the dequantised
// weights is at most Σ_g a_g/128 · Σ_k∈g |scale_g · code_k| plus float32 rounding. Among calls of kInt8MinRows rows or
// more, a row's result depends on that row alone.
constexpr int kInt8MinRows = 3;
constexpr int kInt8Levels = 64;
template <kernels::Isa I>
bool stream_product_int8(const Matrix& m, const float* x, int M, float* y);

// Whether quantized_matmul takes the int8 product where it can: TAMSEL_MX_INT8_ROWS=1, read once (off
// by default: the float product keeps each row's bits whatever the rows beside it).
bool int8_rows_enabled();

}  // namespace tamsel::mx::quant
