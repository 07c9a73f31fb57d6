#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "mx/mx.h"
#include "mx/ops/blas.h"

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

// Products run on the pool's threads: once the pool is up, OpenBLAS keeps to the thread that calls it.
TEST(PooledProduct, OpenBlasRunsOneThreadBesideThePool) {
  parallel_for(1024, 1, [](int64_t, int64_t) {});
  EXPECT_EQ(system_info().blas_threads, 1);
}

}  // namespace
}  // namespace tamsel::mx
