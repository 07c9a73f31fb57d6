#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "mx/mx.h"
#include "mx/core/threads.h"
#include "mx/ops/blas.h"
#include "mx/ops/stream_rows.h"

namespace tamsel::mx {
namespace {

// The sliced product against a double-precision loop, for every transpose, row vectors, and shapes sliced
// by rows and by columns into slices that do not divide evenly; padded leading dimensions catch a slice
// that starts at the wrong element. A float32 sum of k products is within k·2⁻²⁴·Σ|a·b| of the exact one.
TEST(PooledProduct, EverySliceMatchesTheExactProduct) {
  const std::tuple<int, int, int> shapes[] = {{1, 300, 70}, {1, 5, 64}, {333, 70, 50}, {70, 333, 50}, {2, 3, 7}};
  for (auto [m, n, k] : shapes)
    for (bool ta : {false, true})
      for (bool tb : {false, true}) {
        const int lda = (ta ? m : k) + 3, ldb = (tb ? k : n) + 5, ldc = n + 2;
        const std::vector<float> a =
            random::normal({(ta ? k : m) * lda}, float32, 0.0f, 1.0f, random::key(m + n)).to_vector<float>();
        const std::vector<float> b =
            random::normal({(tb ? n : k) * ldb}, float32, 0.0f, 1.0f, random::key(k)).to_vector<float>();
        std::vector<float> c(size_t(m) * ldc, 1.0f);
        detail::sgemm(ta, tb, m, n, k, 0.5f, a.data(), lda, b.data(), ldb, 2.0f, c.data(), ldc);
        for (int i = 0; i < m; ++i)
          for (int j = 0; j < n; ++j) {
            double exact = 2.0, magnitude = 2.0;
            for (int l = 0; l < k; ++l) {
              const double p = 0.5 * a[ta ? l * lda + i : i * lda + l] * b[tb ? j * ldb + l : l * ldb + j];
              exact += p;
              magnitude += std::fabs(p);
            }
            ASSERT_NEAR(c[size_t(i) * ldc + j], exact, (k + 1) * std::ldexp(magnitude, -24))
                << m << "x" << n << "x" << k << " ta " << ta << " tb " << tb << " at " << i << "," << j;
          }
        for (int i = 0; i < m; ++i)
          for (int j = n; j < ldc; ++j) ASSERT_EQ(c[size_t(i) * ldc + j], 1.0f) << "padding written";
      }
}

// A 16-bit weight widened block by block gives the very bits of the product over the weight widened
// whole (the widening is exact, and both reach OpenBLAS as the same x · wᵀ call), for row counts past
// the streaming kernel's, weights whose rows do not fill a slice evenly, a batch of inputs stacked into
// rows (two batches of just over half the streaming kernel's rows), and beta's accumulation. Over a
// dense copy of wᵀ the call is another transpose case, which some OpenBLAS kernels (SkylakeX's and
// Cooperlake's small-matrix ones) sum in another order: there the two agree within two float32 sums'
// error, 2·k·2⁻²⁴·Σ|x·w| an output. Where the kernels multiply bfloat16 in dot products, matmul takes
// bfloat16 weights there (kernels_test bounds it), and the widened product is called directly.
TEST(PooledProduct, AWidenedSixteenBitWeightGivesTheBitsOfItsFloatCopy) {
  const int stacked = int(detail::kStreamRows) / 2 + 1;
  const std::tuple<int, int, int> shapes[] = {
      {25, 896, 896}, {stacked, 3584, 900}, {104, 3584, 40}, {40, 17, 3584}, {300, 64, 200}};
  for (auto [m, k, n] : shapes)
    for (Dtype t : {bfloat16, float16}) {
      const array x = random::normal({2, m, k}, float32, 0.0f, 1.0f, random::key(m));
      const array w = astype(random::normal({n, k}, float32, 0.0f, 1.0f, random::key(k + n)), t);
      const array c = random::normal({n}, float32, 0.0f, 1.0f, random::key(7));
      const bool direct = t == bfloat16 && detail::bf16_dot_products(kernels::active_isa());
      // y = alpha · x · wᵀ + beta · c over x's two batches stacked into rows, widening w.
      const auto widen = [&](float alpha, float beta) {
        std::vector<float> y = beta == 0.0f ? std::vector<float>(size_t(2 * m) * n)
                                            : broadcast_to(c, {2 * m, n}).to_vector<float>();
        detail::sgemm_widening(x.data<float>(), w.data<bfloat16_t>(), 2 * m, n, k, alpha, beta, y.data());
        return y;
      };
      const std::vector<float> widened = direct ? widen(1.0f, 0.0f) : matmul(x, transpose(w)).to_vector<float>();
      const std::vector<float> whole = matmul(x, transpose(astype(w, float32))).to_vector<float>();
      EXPECT_EQ(widened, whole) << m << "x" << k << "x" << n << " " << dtype_name(t);
      const std::vector<float> transposed = matmul(x, contiguous(transpose(astype(w, float32)))).to_vector<float>();
      const std::vector<double> magnitude =
          matmul(abs(astype(x, float64)), transpose(abs(astype(w, float64)))).to_vector<double>();
      for (size_t i = 0; i < widened.size(); ++i)
        ASSERT_NEAR(widened[i], transposed[i], 2.0 * k * std::ldexp(magnitude[i], -24))
            << m << "x" << k << "x" << n << " " << dtype_name(t) << " against wᵀ at " << i;
      const std::vector<float> accumulated =
          direct ? widen(0.5f, 2.0f) : addmm(c, x, transpose(w), 0.5f, 2.0f).to_vector<float>();
      const std::vector<float> reference = addmm(c, x, transpose(astype(w, float32)), 0.5f, 2.0f).to_vector<float>();
      EXPECT_EQ(accumulated, reference) << m << "x" << k << "x" << n << " " << dtype_name(t) << " addmm";
    }
}

// A product is cut into the same slices however many threads the pool has, one OpenBLAS call each, so
// its bits do not depend on the machine: here one thread runs every slice (a product inside a pool
// loop runs on that thread alone, as on a one-core machine) and must match the spread product.
TEST(PooledProduct, OneThreadRunningEverySliceGivesTheBitsOfTheSpreadProduct) {
  const std::tuple<int, int, int> shapes[] = {{1, 1000, 300}, {700, 96, 300}, {25, 3584, 896}, {40, 1000, 129}};
  for (auto [m, n, k] : shapes) {
    const array x = random::normal({m, k}, float32, 0.0f, 1.0f, random::key(m + k));
    const array w = random::normal({n, k}, float32, 0.0f, 1.0f, random::key(n));
    const array wb = astype(w, bfloat16);
    std::vector<float> spread(size_t(m) * n), alone(size_t(m) * n), spread16(size_t(m) * n), alone16(size_t(m) * n);
    const auto product = [&](std::vector<float>& y, std::vector<float>& y16) {
      detail::sgemm(false, true, m, n, k, 1.0f, x.data<float>(), k, w.data<float>(), k, 0.0f, y.data(), n);
      detail::sgemm_widening(x.data<float>(), wb.data<bfloat16_t>(), m, n, k, 1.0f, 0.0f, y16.data());
    };
    product(spread, spread16);
    parallel_for(2, 1, [&](int64_t lo, int64_t hi) {
      if (lo == 0 && hi > 0) product(alone, alone16);
    });
    EXPECT_EQ(alone, spread) << m << "x" << n << "x" << k;
    EXPECT_EQ(alone16, spread16) << m << "x" << n << "x" << k << " widened";
  }
}

// Products run on the pool's threads: once the pool is up, OpenBLAS keeps to the thread that calls it.
TEST(PooledProduct, OpenBlasRunsOneThreadBesideThePool) {
  parallel_for(1024, 1, [](int64_t, int64_t) {});
  EXPECT_EQ(system_info().blas_threads, 1);
}

}  // namespace
}  // namespace tamsel::mx
