#include "engine/decoder/batched_qmv.h"
#include "engine/tests/engine_test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace tamsel::engine {
namespace {

using testing::maxAbsDifference;
using testing::quantisedInputSlack;
using testing::randn;

std::shared_ptr<BatchedQuantizedLinear> batched(int n, int k, uint64_t seed, bool bias = false, int bits = 8,
                                                int group = 64) {
  auto q = mx::nn::QuantizedLinear::from(
      mx::nn::Linear(randn({n, k}, seed), bias ? std::optional(randn({n}, seed + 1)) : std::nullopt),
      {group, bits, "affine"});
  return std::make_shared<BatchedQuantizedLinear>(q->weight(), q->bias() ? std::optional(*q->bias()) : std::nullopt,
                                                  q->scales(), *q->biases(), group, bits, "affine");
}

// Sets the process-wide switch for one test and puts it back.
struct Switch {
  explicit Switch(bool on) : before(BatchedQMV::enabled.load()) { BatchedQMV::enabled = on; }
  ~Switch() { BatchedQMV::enabled = before; }
  bool before;
};

TEST(BatchedQMVTest, KernelEqualsQuantizedProduct) {
  Switch on(true);
  for (int rows : {2, 5, 8}) {
    auto layer = batched(48, 512, static_cast<uint64_t>(rows));
    const mx::array x = randn({rows, 512}, 99);
    const mx::array reference = mx::quantized_matmul(x, layer->weight(), layer->scales(), *layer->biases(), true, 64, 8);
    const mx::array direct = BatchedQMV::apply(x, layer->weight(), layer->scales(), *layer->biases());
    // mx's vector paths quantise x, within quantisedInputSlack.
    const float slack = quantisedInputSlack(
        x, mx::dequantize(layer->weight(), layer->scales(), *layer->biases(), 64, 8, "affine", std::nullopt, mx::float32));
    EXPECT_LE(maxAbsDifference(direct, reference), 1e-3f + slack) << rows;
    EXPECT_LE(maxAbsDifference((*layer)(x), reference), 1e-3f + slack) << rows;
  }
  // bfloat16 input, a bias, and leading axes folded into rows.
  auto layer = batched(16, 256, 7, true);
  const mx::array x = mx::astype(randn({1, 3, 256}, 8), mx::bfloat16);
  const mx::array y = (*layer)(x);
  EXPECT_EQ(y.shape(), (mx::Shape{1, 3, 16}));
  BatchedQMV::enabled = false;
  EXPECT_LE(maxAbsDifference(y, (*layer)(x)), 0.1f);
}

TEST(BatchedQMVTest, ShapesOutsideTheKernelTakeMlxsProduct) {
  Switch on(true);
  struct Case {
    int rows, k, n, bits, group;
  };
  // One row, nine rows, K not a multiple of 256, N not a multiple of 8, 4 bits, group 32.
  for (const Case& c : {Case{1, 256, 8, 8, 64}, Case{9, 256, 8, 8, 64}, Case{2, 320, 8, 8, 64}, Case{2, 256, 12, 8, 64},
                        Case{2, 256, 8, 4, 64}, Case{2, 256, 8, 8, 32}}) {
    auto layer = batched(c.n, c.k, 3, false, c.bits, c.group);
    const mx::array x = randn({c.rows, c.k}, 4);
    const mx::array reference =
        mx::quantized_matmul(x, layer->weight(), layer->scales(), *layer->biases(), true, c.group, c.bits);
    EXPECT_TRUE(mx::array_equal((*layer)(x), reference).item<bool>()) << c.rows << " " << c.k << " " << c.n;
  }
}

TEST(BatchedQMVTest, SwapAndCheckTheFirstLayer) {
  const Qwen3DecoderConfig tiny{256, 1, 4, 2, 128, 512, 64, 1e-6f, 10000.0f, true};
  QwenTransformerBlock block(tiny);
  mx::nn::quantize(block, mx::nn::QuantizationSpec{64, 8, "affine"});
  useBatchedQMV(block);
  int swapped = 0;
  for (const auto& [path, leaf] : block.leaf_modules()) swapped += typeid(*leaf) == typeid(BatchedQuantizedLinear);
  EXPECT_EQ(swapped, 7);
  auto q = block.attention()->wq();
  useBatchedQMV(block);
  EXPECT_EQ(block.attention()->wq(), q);  // a second call replaces nothing

  BatchedQMV::enabled = false;
  const std::string report = checkBatchedQMV(block, 4);
  EXPECT_TRUE(BatchedQMV::enabled.load());
  BatchedQMV::enabled = false;
  const std::regex line(R"([a-z_.]+ rows 4: max \|Δ\| [0-9.e+-]+, max \|y\| [0-9.e+-]+)");
  size_t lines = 0;
  for (size_t at = 0; at <= report.size();) {
    size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    EXPECT_TRUE(std::regex_match(report.substr(at, end - at), line)) << report.substr(at, end - at);
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 7u);
  EXPECT_NE(report.find("self_attn.q_proj rows 4"), std::string::npos);
  EXPECT_EQ(checkBatchedQMV(QwenTransformerBlock(tiny), 4), "");
}

}  // namespace
}  // namespace tamsel::engine
