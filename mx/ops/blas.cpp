#include "mx/ops/blas.h"

#include <cblas.h>

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <vector>

#include "mx/core/convert.h"
#include "mx/core/dtype.h"
#include "mx/core/threads.h"
#include "mx/ops/stream_rows.h"

namespace tamsel::mx::detail {

namespace {
// Below this many rows (or columns) a slice is not worth a thread of its own.
constexpr int64_t kMinSlice = 32;
// Products are cut into at most this many slices whatever the size of the pool: OpenBLAS's result for
// an output can depend on the size of the product it sits in, and a result must not depend on how many
// cores the machine has.
constexpr int64_t kMaxSlices = 8;

// Weight rows widened per chunk of the pool when all of w is widened at once.
constexpr int64_t kWidenedBytes = 512 * 1024;

// Slice bounds over span for slice s of slices: every slice but the last ends on a multiple of 16, so
// that it fills OpenBLAS's register tiles.
int64_t slice_edge(int64_t span, int64_t s, int64_t slices) {
  return s == slices ? span : std::min(span, (span * s / slices + 15) / 16 * 16);
}

int64_t slice_count(int64_t span) { return std::clamp<int64_t>(span / kMinSlice, 1, kMaxSlices); }

// fn(s) for every slice s over the pool, one call per slice also where the pool hands one thread
// several of them: OpenBLAS must see each slice as a product of its own.
template <typename F>
void each_slice(int64_t slices, F&& fn) {
  parallel_for(slices, 1, [&](int64_t lo, int64_t hi) {
    for (int64_t s = lo; s < hi; ++s) fn(s);
  });
}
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
    const int64_t slices = slice_count(n);
    each_slice(slices, [&](int64_t s) {
      const int64_t begin = n * s / slices, end = n * (s + 1) / slices;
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
  const int64_t slices = slice_count(span);
  each_slice(slices, [&](int64_t s) {
    const int64_t begin = slice_edge(span, s, slices), end = slice_edge(span, s + 1, slices);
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

template <typename T>
void sgemm_widening(const float* x, const T* w, int64_t m, int64_t n, int64_t k, float alpha, float beta, float* y) {
  if (m >= n) {
    // Sliced by rows, every slice needs all of w: widen it once.
    std::vector<float> widened(size_t(n * k));
    parallel_for(n, std::max<int64_t>(1, kWidenedBytes / (k * int64_t(sizeof(float)))), [&](int64_t lo, int64_t hi) {
      convert_run(w + lo * k, 1, widened.data() + lo * k, 1, (hi - lo) * k);
    });
    sgemm(false, true, m, n, k, alpha, x, k, widened.data(), k, beta, y, n);
    return;
  }
  single_threaded_blas();
  // The slices are sgemm's own: OpenBLAS's result for an output can depend on the size of the product
  // it sits in, so a slice is never split further.
  const int64_t slices = slice_count(n);
  each_slice(slices, [&](int64_t s) {
    const int64_t begin = slice_edge(n, s, slices), end = slice_edge(n, s + 1, slices);
    if (end <= begin) return;
    thread_local std::vector<float> widened;
    widened.resize(size_t((end - begin) * k));
    convert_run(w + begin * k, 1, widened.data(), 1, (end - begin) * k);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(m), int(end - begin), int(k), alpha, x, int(k),
                widened.data(), int(k), beta, y + begin, int(n));
  });
}

template void sgemm_widening<bfloat16_t>(const float*, const bfloat16_t*, int64_t, int64_t, int64_t, float, float, float*);
template void sgemm_widening<float16_t>(const float*, const float16_t*, int64_t, int64_t, int64_t, float, float, float*);

template <typename T>
void weight_product(const float* x, const T* w, int64_t m, int64_t n, int64_t k, float alpha, float beta, float* y) {
  const bool any_rows =
      std::is_same_v<T, bfloat16_t> && kernels::with_isa([]<kernels::Isa I>() { return bf16_dot_products(I); });
  if (m <= kStreamRows || any_rows) {
    kernels::with_isa([&]<kernels::Isa I>() { stream_rows<I, T>(x, w, m, n, k, alpha, beta, y); });
  } else if constexpr (std::is_same_v<T, float>) {
    sgemm(false, true, m, n, k, alpha, x, k, w, k, beta, y, n);
  } else {
    sgemm_widening(x, w, m, n, k, alpha, beta, y);
  }
}

template void weight_product<float>(const float*, const float*, int64_t, int64_t, int64_t, float, float, float*);
template void weight_product<bfloat16_t>(const float*, const bfloat16_t*, int64_t, int64_t, int64_t, float, float,
                                         float*);
template void weight_product<float16_t>(const float*, const float16_t*, int64_t, int64_t, int64_t, float, float,
                                        float*);

}  // namespace tamsel::mx::detail
