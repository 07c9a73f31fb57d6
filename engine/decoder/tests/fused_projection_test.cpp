#include "engine/decoder/fused_projection.h"

#include <gtest/gtest.h>

#include "engine/decoder/qkv_epilogue.h"
#include "engine/tests/engine_test_support.h"
#include "mx/fast/fast.h"

namespace tamsel::engine {
namespace {

using mx::nn::Linear;
using mx::nn::QuantizedLinear;

using testing::randn;

std::shared_ptr<Linear> dense(int out, int in, uint64_t seed, bool bias = false) {
  return std::make_shared<Linear>(randn({out, in}, seed), bias ? std::optional(randn({out}, seed + 100)) : std::nullopt);
}

std::shared_ptr<Linear> quantized(int out, int in, uint64_t seed, int group = 64, int bits = 4) {
  return QuantizedLinear::from(*dense(out, in, seed), {group, bits, "affine"});
}

void expectEachNear(const mx::array& a, const mx::array& b, float tol = 1e-4f) {
  ASSERT_EQ(a.shape(), b.shape());
  std::vector<float> x = mx::astype(a, mx::float32).to_vector<float>(), y = mx::astype(b, mx::float32).to_vector<float>();
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], y[i], tol) << i;
}

TEST(FusedProjectionTest, RefusesMixedGroups) {
  auto keep = dense(8, 64, 1);
  const auto* before = keep->weight().data<float>();
  EXPECT_FALSE(FusedProjection::make({}));
  EXPECT_FALSE(FusedProjection::make({keep, quantized(8, 64, 2)}));
  EXPECT_FALSE(FusedProjection::make({keep, dense(8, 32, 3)}));
  EXPECT_FALSE(FusedProjection::make({keep, dense(8, 64, 4, true)}));
  EXPECT_FALSE(FusedProjection::make({quantized(8, 128, 5, 64), quantized(8, 128, 6, 32)}));
  EXPECT_FALSE(FusedProjection::make({quantized(8, 128, 5, 64, 4), quantized(8, 128, 6, 64, 8)}));
  EXPECT_EQ(keep->weight().data<float>(), before);
}

TEST(FusedProjectionTest, DenseColumnsAndSharedStorage) {
  std::vector<std::shared_ptr<Linear>> parts{dense(2048, 16, 1), dense(1024, 16, 2), dense(1024, 16, 3)};
  const mx::array x = randn({1, 3, 16}, 9);
  std::vector<mx::array> before;
  for (const auto& p : parts) before.push_back((*p)(x));
  auto f = FusedProjection::make({parts[0], parts[1], parts[2]});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->widths, (std::vector<int64_t>{2048, 1024, 1024}));
  EXPECT_EQ(f->groupSize, 0);
  mx::array y = (*f)(x);
  EXPECT_EQ(y.shape(), (mx::Shape{1, 3, 4096}));
  expectEachNear(y[mx::ellipsis, mx::range(0, 2048)], before[0]);
  expectEachNear(y[mx::ellipsis, mx::range(3072, 4096)], before[2]);
  for (size_t i = 0; i < parts.size(); ++i) {
    expectEachNear((*parts[i])(x), before[i]);
    EXPECT_EQ(parts[i]->weight().buffer(), f->weight.buffer()) << i;
  }
}

TEST(FusedProjectionTest, BiasesAndQuantizedParts) {
  auto a = dense(32, 16, 1, true), b = dense(16, 16, 2, true);
  const mx::array x = randn({2, 16}, 3);
  mx::array ya = (*a)(x), yb = (*b)(x);
  auto f = FusedProjection::make({a, b});
  ASSERT_TRUE(f && f->bias);
  expectEachNear((*f)(x), mx::concatenate({ya, yb}, 1));

  auto qa = quantized(64, 128, 4), qb = quantized(32, 128, 5);
  const mx::array xq = randn({3, 128}, 6);
  mx::array qya = (*qa)(xq), qyb = (*qb)(xq);
  auto fq = FusedProjection::make({qa, qb});
  ASSERT_TRUE(fq && fq->scales && fq->biases);
  EXPECT_EQ(fq->bits, 4);
  EXPECT_EQ(fq->groupSize, 64);
  expectEachNear((*fq)(xq), mx::concatenate({qya, qyb}, 1));
  expectEachNear((*qb)(xq), qyb);
}

Qwen3DecoderConfig projectionDecoder(int64_t headDim = 128) {
  return {96, 1, 4, 2, headDim, 192, 64, 1e-6f, 10000.0f, true};
}

// The epilogue's split equals separate head reshapes, RMS norms and transposes.
TEST(QKVEpilogueTest, SplitMatchesSeparateNorms) {
  for (mx::Dtype dtype : {mx::float32, mx::bfloat16}) {
    const int T = 3, NH = 4, NKV = 2;
    QKVEpilogue::Params p(projectionDecoder(), T);
    mx::array qkv = mx::astype(randn({1, T, (NH + 2 * NKV) * 128}, 1), dtype);
    mx::array qn = randn({128}, 2), kn = randn({128}, 3);
    auto [q, k, v] = QKVEpilogue::split(qkv, qn, kn, p);
    auto heads = [&](int from, int n) {
      return mx::transpose(mx::reshape(qkv[mx::ellipsis, mx::range(from * 128, (from + n) * 128)], {1, T, n, 128}),
                           {0, 2, 1, 3});
    };
    const float tol = dtype == mx::float32 ? 1e-5f : 5e-2f;
    EXPECT_EQ(q.dtype(), dtype);
    expectEachNear(q, mx::astype(mx::fast::rms_norm(heads(0, NH), mx::astype(qn, dtype), 1e-6f), dtype), tol);
    expectEachNear(k, mx::astype(mx::fast::rms_norm(heads(NH, NKV), mx::astype(kn, dtype), 1e-6f), dtype), tol);
    EXPECT_EQ(v.shape(), (mx::Shape{1, NKV, T, 128}));
    EXPECT_TRUE(mx::array_equal(v, heads(NH + NKV, NKV)).item<bool>());
    auto [k2, v2] = QKVEpilogue::splitKeys(qkv, kn, p);
    EXPECT_TRUE(mx::array_equal(k2, k).item<bool>());
    EXPECT_TRUE(mx::array_equal(v2, v).item<bool>());
  }
}

TEST(QKVEpilogueTest, ZeroHeadStaysZero) {
  QKVEpilogue::Params p(projectionDecoder(), 1);
  mx::array qkv = mx::concatenate({mx::zeros({1, 1, 128}), randn({1, 1, 7 * 128}, 4)}, 2);
  auto [q, k, v] = QKVEpilogue::split(qkv, randn({128}, 5), randn({128}, 6), p);
  EXPECT_TRUE(mx::array_equal(q[0, 0, 0], mx::zeros({128})).item<bool>());
}

TEST(QKVEpilogueDeathTest, HeadDimensionMustBe128) {
  EXPECT_DEATH(QKVEpilogue::Params(projectionDecoder(64), 1), "128");
  QKVEpilogue::Params p(projectionDecoder(), 2);
  EXPECT_DEATH(QKVEpilogue::split(randn({1, 3, 8 * 128}, 1), randn({128}, 2), randn({128}, 3), p), "match");
}

}  // namespace
}  // namespace tamsel::engine
