#include "engine/decoder/qwen_mlp.h"
#include "engine/tests/engine_test_support.h"
#include "mx/nn/activations.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/decoder/qwen_transformer_block.h"
#include "mx/testing/reference_script.h"

namespace tamsel::engine {
namespace {

using testing::randn;

const Qwen3DecoderConfig kBlockConfig{96, 2, 4, 2, 128, 192, 64, 1e-6f, 10000.0f, true};

template <typename M>
void randomize(M& module, uint64_t seed) {
  mx::nn::ParameterList params;
  for (const auto& [path, value] : module.flattened_parameters()) {
    const bool norm = path.find("norm") != std::string::npos;
    params.push_back({path, norm ? randn(value.shape(), seed++, 0.2f) + 1.0f : randn(value.shape(), seed++, 0.1f)});
  }
  module.update(params);
}

void expectMLPClose(const mx::array& a, const mx::array& b, float tol = 2e-5f) {
  ASSERT_EQ(a.shape(), b.shape());
  std::vector<float> x = a.to_vector<float>(), y = b.to_vector<float>();
  float worst = 0;
  for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::abs(x[i] - y[i]));
  EXPECT_LE(worst, tol);
}

TEST(QwenMLPTest, FusedAndCompiledFormsAgree) {
  const mx::array x = randn({2, 3, 96}, 1);
  const mx::array gd = randn({2, 3, 192}, 2, 0.1f), ud = randn({2, 3, 192}, 3, 0.1f);
  QwenMLP reference(96, 192);
  randomize(reference, 10);
  const mx::array expected = reference(x);
  auto [expectedOut, expectedAct] = reference(x, gd, ud);
  expectMLPClose(expected,
                 (*reference.down())(mx::multiply(mx::nn::silu((*reference.gate())(x)), (*reference.up())(x))));
  expectMLPClose(expectedAct,
                 mx::multiply(mx::nn::silu(mx::add((*reference.gate())(x), gd)), mx::add((*reference.up())(x), ud)));
  for (bool fuse : {false, true}) {
    QwenMLP m(96, 192);
    m.update(reference.flattened_parameters());
    if (fuse) {
      m.fuseProjections();
      ASSERT_TRUE(m.fusedGateUp);
      expectMLPClose(m(x), expected);
    }
    m.enableCompiled();
    m.enableCompiled();
    EXPECT_TRUE(m.compiledEnabled);
    expectMLPClose(m(x), expected);
    auto [out, act] = m(x, gd, ud);
    expectMLPClose(out, expectedOut);
    expectMLPClose(act, expectedAct);
  }
}

TEST(QwenMLPDeathTest, NoFusingAfterCompiling) {
  QwenMLP m(96, 192);
  m.enableCompiled();
  EXPECT_DEATH(m.fuseProjections(), "after compiling");
}

TEST(QwenTransformerBlockTest, MLPAdapterDeltas) {
  QwenTransformerBlock block(kBlockConfig);
  randomize(block, 20);
  const QwenMLP& m = *block.mlpModule();
  const mx::array y = randn({2, 3, 96}, 4);
  std::vector<DecoderAdapter::LayerFactors> attentionOnly(2), gateOnly(2);
  attentionOnly[1]["q_proj"] = {randn({96, 4}, 5, 0.1f), randn({4, 512}, 6, 0.1f)};
  gateOnly[1]["gate_proj"] = {randn({96, 4}, 7, 0.1f), randn({4, 192}, 8, 0.1f)};
  auto notMLP = std::make_shared<const DecoderAdapter>(attentionOnly);
  auto gate = std::make_shared<const DecoderAdapter>(gateOnly);
  const mx::array plain = m(y);
  EXPECT_TRUE(mx::array_equal(block.mlp(y, {notMLP, nullptr}, 1), plain).item<bool>());
  // Only the first lane carries the gate adapter: its gate input moves, the up input does not; the
  // second lane is the plain MLP.
  mx::array out = block.mlp(y, {gate, nullptr}, 1);
  const auto* f = gate->pair(1, "gate_proj");
  const mx::array y0 = y[mx::range(0, 1)];
  const mx::array expected0 = (*m.down())(
      mx::multiply(mx::nn::silu(mx::add((*m.gate())(y0), mx::matmul(mx::matmul(y0, f->a), f->b))), (*m.up())(y0)));
  expectMLPClose(out[mx::range(0, 1)], expected0);
  expectMLPClose(out[mx::range(1, 2)], plain[mx::range(1, 2)]);
  // On layer 0 the adapter has no factors: the plain MLP.
  expectMLPClose(block.mlp(y, {gate, gate}, 0), plain);
}

// One whole decoder layer against torch.
TEST(QwenTransformerBlockTest, MatchesTorchReference) {
  QwenTransformerBlock block(kBlockConfig);
  randomize(block, 30);
  const mx::array x = randn({1, 9, 96}, 9);
  const mx::array out = block.causal(x);
  std::unordered_map<std::string, mx::array> tensors{{"x", x}, {"block", out}};
  for (const auto& [path, value] : block.flattened_parameters()) tensors.emplace(path, value);
  mx::testing::checkWithReferenceScript("engine/decoder/tests/attention_reference.py", tensors,
                                        {{"heads", "4"}, {"kv_heads", "2"}, {"eps", "1e-6"}, {"theta", "10000"}});
}

}  // namespace
}  // namespace tamsel::engine
