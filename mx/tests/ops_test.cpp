#include <gtest/gtest.h>

#include <cmath>

#include "mx/core/special.h"
#include "mx/mx.h"

namespace tamsel::mx {
namespace {

TEST(Ops, ScalarsAreWeaklyTyped) {
  array b = ones({2}, bfloat16);
  EXPECT_EQ((b * 0.5).dtype(), bfloat16);
  EXPECT_EQ((b + 1).dtype(), bfloat16);
  array i = ones({2}, int32);
  EXPECT_EQ((i + 1).dtype(), int32);
  EXPECT_EQ((i * 0.5).dtype(), float32);
  EXPECT_EQ((b + ones({2}, float32)).dtype(), float32);
}

TEST(Ops, FullWithNegativeInfinityBuildsMasks) {
  array m = full({2, 3}, -std::numeric_limits<float>::infinity());
  EXPECT_TRUE((std::isinf(m[1, 2].item<float>())));
  array z = softmax(array({0.0f, -std::numeric_limits<float>::infinity()}), -1);
  EXPECT_EQ(z.to_vector<float>(), (std::vector<float>{1.0f, 0.0f}));
}

TEST(Ops, ShapeErrorsAreCatchable) {
  EXPECT_THROW(reshape(ones({6}), {4}), Error);
  EXPECT_THROW(add(ones({2, 3}), ones({4})), Error);
  EXPECT_THROW(matmul(ones({2, 3}), ones({4, 2})), Error);
  EXPECT_THROW(matmul(ones({2, 3}, int32), ones({3, 2}, int32)), Error);
  EXPECT_THROW(concatenate({ones({2, 3}), ones({2, 4})}, 0), Error);
  try {
    reshape(ones({6}), {4});
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("[reshape]"), std::string::npos);
  }
}

TEST(Ops, ReshapeInfersOneDimension) {
  EXPECT_EQ(reshape(ones({2, 6}), {3, -1}).shape(), (Shape{3, 4}));
  EXPECT_THROW(reshape(ones({2, 6}), {-1, -1}), Error);
}

TEST(Ops, PutAlongAxisBroadcastsIndices) {
  array keys = zeros({1, 2, 5, 3});
  array idx = array({4, 1}, {1, 1, 2, 1}, int32);
  array rows = reshape(arange(12, float32), {1, 2, 2, 3});
  array out = put_along_axis(keys, idx, rows, 2);
  EXPECT_EQ((out[0, 1, 4].to_vector<float>()), (std::vector<float>{6, 7, 8}));
  EXPECT_EQ((out[0, 0, 1].to_vector<float>()), (std::vector<float>{3, 4, 5}));
  EXPECT_EQ(sum(keys).item<float>(), 0.0f);  // the input is unchanged
  array gathered = take_along_axis(out, idx, 2);
  EXPECT_EQ(gathered.to_vector<float>(), rows.to_vector<float>());
  EXPECT_THROW(take(ones({3}), array({3}, int32), 0), Error);
}

TEST(Ops, TakeReplacesTheAxisByTheIndexShape) {
  array table = reshape(arange(12, float32), {4, 3});
  array ids = array({3, 0, -1}, {1, 3}, int32);
  array rows = take(table, ids, 0);
  EXPECT_EQ(rows.shape(), (Shape{1, 3, 3}));
  EXPECT_EQ((rows[0, 2].to_vector<float>()), (std::vector<float>{9, 10, 11}));
}

TEST(Ops, ArgmaxIsUint32AndFirst) {
  array a = array({1.0f, 5.0f, 5.0f, 2.0f});
  array i = argmax(a);
  EXPECT_EQ(i.dtype(), uint32);
  EXPECT_EQ(i.item<uint32_t>(), 1u);
}

TEST(Ops, TopKAndSort) {
  array a = array({3.0f, 1.0f, 4.0f, 1.0f, 5.0f, 9.0f, 2.0f});
  EXPECT_EQ(topk(a, 3).to_vector<float>(), (std::vector<float>{9, 5, 4}));
  EXPECT_EQ(topk_indices(a, 2).to_vector<uint32_t>(), (std::vector<uint32_t>{5, 4}));
  EXPECT_EQ(argsort(a).to_vector<uint32_t>(), (std::vector<uint32_t>{1, 3, 6, 0, 2, 4, 5}));
  EXPECT_EQ(sort(a).to_vector<float>(), (std::vector<float>{1, 1, 2, 3, 4, 5, 9}));
}

TEST(Ops, CrossEntropyMean) {
  array logits = array({0.0f, 0.0f, 0.0f, 0.0f}, {2, 2});
  array targets = array({0, 1}, int32);
  EXPECT_NEAR(cross_entropy(logits, targets).item<float>(), std::log(2.0f), 1e-6);
}

TEST(Ops, AddmmAddsTheBias) {
  array x = array({1.0f, 2.0f}, {1, 2});
  array w = array({1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}, {3, 2});
  array b = array({10.0f, 20.0f, 30.0f});
  EXPECT_EQ(addmm(b, x, transpose(w)).to_vector<float>(), (std::vector<float>{11, 22, 33}));
  EXPECT_EQ(matmul(x, transpose(w)).to_vector<float>(), (std::vector<float>{1, 2, 3}));
}

TEST(Ops, RandomIsDeterministicPerKey) {
  array k = random::key(42);
  array a = random::normal({1000}, float32, k);
  array b = random::normal({1000}, float32, k);
  EXPECT_TRUE(array_equal(a, b).item<bool>());
  EXPECT_NEAR(mean(a).item<float>(), 0.0f, 0.1f);
  EXPECT_NEAR(std(a, {0}).item<float>(), 1.0f, 0.1f);
  array c = random::normal({1000}, float32, random::split(k, 2)[1]);
  EXPECT_FALSE(array_equal(a, c).item<bool>());
  EXPECT_EQ(random::normal({4}, bfloat16, k).dtype(), bfloat16);
}

// normal draws from a grid of 2^24 uniforms and refines erfinv by one Newton step, not two: the float
// it keeps must be the same. All 2^24 were checked once; here the tails (the slow branch, where the
// first guess is worst) and every 61st point between them.
TEST(Ops, NormalsOneNewtonStepKeepsTheFloatOfTwo) {
  constexpr uint32_t kGrid = 1u << 24, kTail = 1u << 16;
  int64_t checked = 0, differing = 0;
  for (uint32_t k = 0; k < kGrid; k = (k < kTail || k >= kGrid - kTail) ? k + 1 : k + 61) {
    const double u = (double(k) + 0.5) / double(kGrid) * 2.0 - 1.0;
    const float one = float(std::sqrt(2.0) * detail::erfinv_double(u, 1));
    const float two = float(std::sqrt(2.0) * detail::erfinv_double(u, 2));
    differing += one != two;
    ++checked;
    // and the value is erf's inverse: erf(z / sqrt 2) gives u back to a few parts in 10^7
    if (k % 4099 == 0) {
      EXPECT_NEAR(std::erf(double(one) / std::sqrt(2.0)), u, 4e-7 * std::max(1.0, std::abs(u))) << k;
    }
  }
  EXPECT_EQ(differing, 0) << "of " << checked;
}

TEST(Ops, ConvShapes) {
  array x = ones({1, 128, 100, 1});
  array w = ones({8, 3, 3, 1});
  array y = conv2d(x, w, {2, 2}, {1, 1});
  EXPECT_EQ(y.shape(), (Shape{1, 64, 50, 8}));
  EXPECT_EQ((y[0, 1, 1, 0].item<float>()), 9.0f);
  EXPECT_EQ((y[0, 0, 0, 0].item<float>()), 4.0f);
  array z = conv1d(ones({1, 5, 2}), ones({3, 3, 2}), 1, 1);
  EXPECT_EQ(z.shape(), (Shape{1, 5, 3}));
  EXPECT_EQ((z[0, 0, 0].item<float>()), 4.0f);
}

}  // namespace
}  // namespace tamsel::mx
