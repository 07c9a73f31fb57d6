#include "mx/ops/blas.h"

#include <cblas.h>

#include <algorithm>
#include <mutex>

#include "mx/core/threads.h"

namespace tamsel::mx::detail {

namespace {
// Below this many rows (or columns) a slice is not worth a thread of its own.
constexpr int64_t kMinSlice = 32;
}  // namespace

void single_threaded_blas() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

void sgemm(bool ta, bool tb, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda, const float* b,
           int64_t ldb, float beta, float* c, int64_t ldc) {
  single_threaded_blas();
  if (m == 1) {
    // A row vector times op(b) is one matrix-vector product, sliced over the outputs.
    const int64_t slices = std::clamp<int64_t>(n / kMinSlice, 1, thread_count());
    parallel_for(slices, 1, [&](int64_t lo, int64_t hi) {
      const int64_t begin = n * lo / slices, end = n * hi / slices;
      if (tb) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, int(end - begin), int(k), alpha, b + begin * ldb, int(ldb), a,
                    ta ? int(lda) : 1, beta, c + begin, 1);
      } else {
        cblas_sgemv(CblasRowMajor, CblasTrans, int(k), int(end - begin), alpha, b + begin, int(ldb), a,
                    ta ? int(lda) : 1, beta, c + begin, 1);
      }
    });
    return;
  }
  const bool by_rows = m >= n;
  const int64_t span = by_rows ? m : n;
  const int64_t slices = std::clamp<int64_t>(span / kMinSlice, 1, thread_count());
  parallel_for(slices, 1, [&](int64_t lo, int64_t hi) {
    // Slices end on multiples of 16 so that every slice but the last fills OpenBLAS's register tiles.
    const auto edge = [&](int64_t s) { return s == slices ? span : std::min(span, (span * s / slices + 15) / 16 * 16); };
    const int64_t begin = edge(lo), end = edge(hi);
    if (end <= begin) return;
    const float* as = a;
    const float* bs = b;
    if (by_rows) as += ta ? begin : begin * lda;
    else bs += tb ? begin * ldb : begin;
    float* cs = c + (by_rows ? begin * ldc : begin);
    cblas_sgemm(CblasRowMajor, ta ? CblasTrans : CblasNoTrans, tb ? CblasTrans : CblasNoTrans,
                int(by_rows ? end - begin : m), int(by_rows ? n : end - begin), int(k), alpha, as, int(lda), bs,
                int(ldb), beta, cs, int(ldc));
  });
}

}  // namespace tamsel::mx::detail
