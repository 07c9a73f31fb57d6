#include "engine/decoder/residual_norm.h"

#include <gtest/gtest.h>

#include "engine/tests/engine_test_support.h"
#include "mx/fast/fast.h"

namespace tamsel::engine {
namespace {

using testing::maxAbsDifference;
using testing::randn;

TEST(ResidualNormTest, EqualsAddThenRMSNorm) {
  for (mx::Dtype dtype : {mx::float32, mx::bfloat16, mx::float16}) {
    for (int64_t d : {128, 1024}) {
      ResidualNorm::Params p(d, 1e-6f);
      const int w = static_cast<int>(d);
      const mx::array x = mx::astype(randn({1, 5, w}, 1), dtype), r = mx::astype(randn({1, 5, w}, 2), dtype);
      const mx::array weight = randn({w}, 3);
      auto [h, y] = ResidualNorm::apply(x, r, weight, p);
      EXPECT_EQ(h.dtype(), dtype);
      EXPECT_EQ(y.shape(), x.shape());
      const mx::array sum = mx::add(x, r);
      EXPECT_TRUE(mx::array_equal(h, sum).item<bool>());
      const mx::array expected = mx::astype(mx::fast::rms_norm(sum, mx::astype(weight, dtype), 1e-6f), dtype);
      EXPECT_LE(maxAbsDifference(y, expected), dtype == mx::float32 ? 1e-5f : 5e-2f) << d;
      // Rows are normalised independently.
      auto [h1, y1] = ResidualNorm::apply(x[mx::colon, mx::range(2, 3)], r[mx::colon, mx::range(2, 3)], weight, p);
      EXPECT_TRUE(mx::array_equal(y1, y[mx::colon, mx::range(2, 3)]).item<bool>());
    }
  }
}

TEST(ResidualNormTest, ZeroRowStaysZero) {
  ResidualNorm::Params p(256, 1e-6f);
  auto [h, y] = ResidualNorm::apply(mx::zeros({2, 256}), mx::zeros({2, 256}), mx::ones({256}), p);
  EXPECT_TRUE(mx::array_equal(h, mx::zeros({2, 256})).item<bool>());
  EXPECT_TRUE(mx::array_equal(y, mx::zeros({2, 256})).item<bool>());
}

TEST(ResidualNormDeathTest, WidthLimits) {
  ResidualNorm::Params ok1(1024, 1e-6f), ok2(2048, 1e-6f);
  EXPECT_EQ(ok2.d, 2048);
  EXPECT_DEATH(ResidualNorm::Params(1000, 1e-6f), "multiple of 128");
  EXPECT_DEATH(ResidualNorm::Params(4224, 1e-6f), "multiple of 128");
  EXPECT_DEATH(ResidualNorm::Params(0, 1e-6f), "multiple of 128");
  EXPECT_DEATH(ResidualNorm::apply(mx::zeros({1, 1024}), mx::zeros({1, 1024}, mx::bfloat16), mx::ones({1024}), ok1),
               "differ");
}

}  // namespace
}  // namespace tamsel::engine
