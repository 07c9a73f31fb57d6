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

}  // namespace tamsel::mx::detail
