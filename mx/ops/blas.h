#pragma once
// The float32 matrix product of mx, run on mx's own thread pool: OpenBLAS is kept to one thread and each
// pool thread multiplies one slice of the output, so OpenBLAS's threads never spin beside the pool's
// and a product uses exactly the threads the pool was asked for.
#include <cstdint>

namespace tamsel::mx::detail {

// Keeps OpenBLAS to the calling thread; called before the first product and when the pool starts.
void single_threaded_blas();

// c[m, n] = alpha · op(a) · op(b) + beta · c (row-major, op transposes when ta / tb is set), split into
// slices of rows (or of columns, when n is the larger) over the pool.
void sgemm(bool ta, bool tb, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda, const float* b,
           int64_t ldb, float beta, float* c, int64_t ldc);

// y[m, n] = alpha · x · wᵀ + beta · y for x float32 [m, k] and a 16-bit weight w [n, k] (bfloat16_t or
// float16_t), both row-contiguous. Sliced by columns (n > m), each slice widens its own rows of w into
// a buffer its thread keeps just before multiplying them; sliced by rows, w is widened once, untransposed.
// Either way there is no transposed float copy of w per call, and since the widening is exact and the
// slicing is sgemm's, the result has the bits of sgemm on the widened weight.
template <typename T>
void sgemm_widening(const float* x, const T* w, int64_t m, int64_t n, int64_t k, float alpha, float beta, float* y);

// y[m, n] = alpha · x · wᵀ + beta · y for x float32 [m, k] and a row-contiguous weight w [n, k] of type T
// (float, bfloat16_t or float16_t), as every product against a weight runs: few rows, and any number
// where the machine multiplies bfloat16 weights in dot products, stream the weight (stream_rows.h); more
// rows go through sgemm, 16-bit weights widened slice by slice.
template <typename T>
void weight_product(const float* x, const T* w, int64_t m, int64_t n, int64_t k, float alpha, float beta, float* y);

}  // namespace tamsel::mx::detail
