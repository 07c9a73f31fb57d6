#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/encoder_stream/encoder_attention_kernel.h"
#include "engine/encoder_stream/residual_layer_norm.h"
#include "engine/tests/engine_test_support.h"
#include "mx/fast/fast.h"

namespace tamsel::engine {
namespace {

using testing::maxAbsDifference;

mx::nn::LayerNorm randomNorm(int d, uint64_t seed) {
  mx::nn::LayerNorm norm(d);
  norm.update(mx::nn::ParameterList{{"weight", mx::random::normal({d}, mx::float32, 1.0f, 0.2f, mx::random::key(seed))},
                                    {"bias", mx::random::normal({d}, mx::float32, 0.0f, 0.5f, mx::random::key(seed + 1))}});
  return norm;
}

TEST(ResidualLayerNormTest, EqualsAnAddFollowedByALayerNorm) {
  const int d = 512;
  const mx::nn::LayerNorm norm = randomNorm(d, 3);
  const mx::array x = mx::random::normal({2, 5, d}, mx::float32, 0.0f, 2.0f, mx::random::key(1));
  const mx::array r = mx::random::normal({2, 5, d}, mx::float32, 1.0f, 1.0f, mx::random::key(2));
  const ResidualLayerNorm::Params params(d, 1e-5f);
  const auto [h, y] = ResidualLayerNorm::apply(x, r, norm, params);
  EXPECT_EQ(maxAbsDifference(h, mx::add(x, r)), 0.0f);
  EXPECT_LT(maxAbsDifference(y, norm(mx::add(x, r))), 2e-5f);
  EXPECT_EQ(y.shape(), x.shape());

  // bfloat16: the sum is rounded before the statistics, the normalised value before the affine step.
  const mx::array xb = mx::astype(x, mx::bfloat16), rb = mx::astype(r, mx::bfloat16);
  const auto [hb, yb] = ResidualLayerNorm::apply(xb, rb, norm, params);
  EXPECT_EQ(hb.dtype(), mx::bfloat16);
  EXPECT_EQ(maxAbsDifference(hb, mx::add(xb, rb)), 0.0f);
  EXPECT_LT(maxAbsDifference(yb, norm(mx::astype(mx::add(xb, rb), mx::float32))), 0.05f);
}

TEST(ResidualLayerNormTest, ConstantRowsGiveTheBias) {
  const int d = 256;
  const mx::nn::LayerNorm norm = randomNorm(d, 9);
  const mx::array x = mx::full({3, d}, 1.25f, mx::float32);
  const auto [h, y] = ResidualLayerNorm::apply(x, mx::full({3, d}, -0.5f, mx::float32), norm, ResidualLayerNorm::Params(d, 1e-5f));
  EXPECT_EQ(maxAbsDifference(y, mx::broadcast_to(*norm.find_parameter("bias"), {3, d})), 0.0f);
}

TEST(ResidualLayerNormDeathTest, WidthsOutsideTheLimitsStop) {
  EXPECT_NO_FATAL_FAILURE(ResidualLayerNorm::Params(1024, 1e-5f));
  EXPECT_DEATH(ResidualLayerNorm::Params(896, 1e-5f), "multiple of 256");
  EXPECT_DEATH(ResidualLayerNorm::Params(8448, 1e-5f), "multiple of 256");
}

// Plain attention of q over the given keys and values: [1, heads, rows, 64] each, scale on the queries.
mx::array plainAttention(const mx::array& q, const mx::array& k, const mx::array& v, const std::optional<mx::array>& mask,
                         float scale) {
  mx::array scores = mx::matmul(mx::multiply(q, mx::array(scale)), mx::transpose(k, {0, 1, 3, 2}));
  if (mask) scores = mx::add(scores, *mask);
  const mx::array out = mx::matmul(mx::softmax(scores, -1), v);
  return mx::reshape(mx::transpose(out, {0, 2, 1, 3}), {1, q.shape(2), q.shape(1) * 64});
}

// Heads of one third of a qkv row block: [1, L, heads · 64] → [1, heads, L, 64].
mx::array heads(const mx::array& qkv, int part, int nHeads) {
  const int l = qkv.shape(1), width = nHeads * 64;
  const mx::array block = mx::slice(qkv, {0, 0, part * width}, {1, l, (part + 1) * width});
  return mx::transpose(mx::reshape(block, {1, l, nHeads, 64}), {0, 2, 1, 3});
}

struct AttentionFixture : ::testing::Test {
  static constexpr int nHeads = 3, l = 13;
  const float scale = 0.125f;
  const mx::array qkv = mx::random::normal({1, l, 3 * nHeads * 64}, mx::float32, 0.0f, 1.0f, mx::random::key(11));
  // Storage of 52 rows, 26 valid; rows past 26 hold huge values that would show if they were read.
  const mx::array pk = mx::concatenate({mx::random::normal({1, nHeads, 26, 64}, mx::float32, 0.0f, 1.0f, mx::random::key(12)),
                                        mx::full({1, nHeads, 26, 64}, 1e6f, mx::float32)}, 2);
  const mx::array pv = mx::concatenate({mx::random::normal({1, nHeads, 26, 64}, mx::float32, 0.0f, 1.0f, mx::random::key(13)),
                                        mx::full({1, nHeads, 26, 64}, 1e6f, mx::float32)}, 2);
  mx::array validKeys() const { return mx::slice(pk, {0, 0, 0, 0}, {1, nHeads, 26, 64}); }
  mx::array validValues() const { return mx::slice(pv, {0, 0, 0, 0}, {1, nHeads, 26, 64}); }
};

TEST_F(AttentionFixture, WithoutPrefixEqualsSoftmaxAttentionOfTheTail) {
  const mx::array out = EncoderAttentionKernel::apply(qkv, std::nullopt, std::nullopt, nHeads, scale);
  const mx::array expected = plainAttention(heads(qkv, 0, nHeads), heads(qkv, 1, nHeads), heads(qkv, 2, nHeads), std::nullopt, scale);
  EXPECT_EQ(out.shape(), (mx::Shape{1, l, nHeads * 64}));
  EXPECT_LT(maxAbsDifference(out, expected), 1e-5f);
}

TEST_F(AttentionFixture, ReadsOnlyTheValidPrefixRowsThenTheTail) {
  const mx::array keys = mx::concatenate({validKeys(), heads(qkv, 1, nHeads)}, 2);
  const mx::array values = mx::concatenate({validValues(), heads(qkv, 2, nHeads)}, 2);
  const mx::array expected = plainAttention(heads(qkv, 0, nHeads), keys, values, std::nullopt, scale);
  const mx::array inPlace = EncoderAttentionKernel::apply(qkv, FrozenStorage{pk, pv, 26}, std::nullopt, nHeads, scale);
  EXPECT_LT(maxAbsDifference(inPlace, expected), 1e-5f);
  const mx::array exact = EncoderAttentionKernel::apply(qkv, FrozenStorage{validKeys(), validValues(), 26}, std::nullopt, nHeads, scale);
  EXPECT_LT(maxAbsDifference(exact, expected), 1e-5f);
}

TEST_F(AttentionFixture, MaskedKeysCountAsRemoved) {
  // Block the first prefix chunk (rows 0..12) for every query; keep a finite bias on the rest.
  mx::array mask = mx::zeros({l, 26 + l}, mx::float32);
  float* m = mask.data<float>();
  for (int i = 0; i < l; ++i) {
    for (int j = 0; j < 26 + l; ++j) m[i * (26 + l) + j] = j < 13 ? -std::numeric_limits<float>::infinity() : 0.01f * static_cast<float>(j - i);
  }
  const mx::array out = EncoderAttentionKernel::apply(qkv, FrozenStorage{pk, pv, 26}, mask, nHeads, scale);

  const mx::array keys = mx::concatenate({mx::slice(pk, {0, 0, 13, 0}, {1, nHeads, 26, 64}), heads(qkv, 1, nHeads)}, 2);
  const mx::array values = mx::concatenate({mx::slice(pv, {0, 0, 13, 0}, {1, nHeads, 26, 64}), heads(qkv, 2, nHeads)}, 2);
  const mx::array kept = mx::slice(mask, {0, 13}, {l, 26 + l});
  const mx::array expected = plainAttention(heads(qkv, 0, nHeads), keys, values, mx::reshape(kept, {1, 1, l, 13 + l}), scale);
  EXPECT_LT(maxAbsDifference(out, expected), 1e-5f);
}

TEST_F(AttentionFixture, HalfPrecisionQueriesOverFloatPrefix) {
  const mx::array half = mx::astype(qkv, mx::bfloat16);
  const mx::array out = EncoderAttentionKernel::apply(half, FrozenStorage{pk, pv, 26}, std::nullopt, nHeads, scale);
  EXPECT_EQ(out.dtype(), mx::bfloat16);
  const mx::array widened = mx::astype(half, mx::float32);
  const mx::array keys = mx::concatenate({validKeys(), heads(widened, 1, nHeads)}, 2);
  const mx::array values = mx::concatenate({validValues(), heads(widened, 2, nHeads)}, 2);
  EXPECT_LT(maxAbsDifference(out, plainAttention(heads(widened, 0, nHeads), keys, values, std::nullopt, scale)), 0.02f);
}

TEST(EncoderAttentionKernelDeathTest, ShapeViolationsStop) {
  const mx::array qkv = mx::zeros({1, 4, 2 * 192}, mx::float32);
  EXPECT_DEATH(EncoderAttentionKernel::apply(qkv, std::nullopt, std::nullopt, 3, 1.0f), "nHeads");
  EXPECT_DEATH(EncoderAttentionKernel::apply(qkv, std::nullopt, mx::zeros({4, 5}, mx::float32), 2, 1.0f), "mask");
}

}  // namespace
}  // namespace tamsel::engine
