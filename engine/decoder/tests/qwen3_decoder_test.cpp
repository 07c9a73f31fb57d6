#include "engine/decoder/qwen3_decoder.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "engine/decoder/batched_qmv.h"

namespace tamsel::engine {
namespace {

Qwen3DecoderConfig tiny(int64_t layers, bool tied = true) { return {256, layers, 4, 2, 128, 512, 40, 1e-6f, 10000.0f, tied}; }

TEST(Qwen3DecoderTest, FreshDecoder) {
  Qwen3Decoder d(tiny(28));
  EXPECT_FALSE(d.researchAdaptersEnabled());
  EXPECT_EQ(d.researchLayerRange(), (std::pair<int64_t, int64_t>{24, 28}));
  EXPECT_EQ(Qwen3Decoder(tiny(3)).researchLayerRange(), (std::pair<int64_t, int64_t>{0, 3}));
  EXPECT_FALSE(d.fusedRingAttention || d.fusedResidualNorm || d.rewindTrace || d.goldenRecorder);
  std::set<std::string> keys;
  for (const auto& [path, value] : d.flattened_parameters()) keys.insert(path);
  for (const char* key : {"embed_tokens.weight", "layers.0.self_attn.q_proj.weight", "layers.27.mlp.down_proj.weight",
                          "layers.3.post_attention_layernorm.weight", "norm.weight", "research_adapters.25.q_A",
                          "research_adapters.0.v_B"})
    EXPECT_TRUE(keys.contains(key)) << key;
  EXPECT_EQ(d.researchAdapters()[25]->qB().shape(), (mx::Shape{4, 512}));
  EXPECT_EQ(d.residualNormParams().d, 256);
  EXPECT_EQ(&d.residualNormParams(), &d.residualNormParams());
}

TEST(Qwen3DecoderTest, EmbeddingIsTheOutputHead) {
  Qwen3Decoder d(tiny(1, false));
  const mx::array ids({3, 7}, {1, 2}, mx::int32);
  const mx::array e = d.embed(ids);
  EXPECT_EQ(e.shape(), (mx::Shape{1, 2, 256}));
  const mx::array logits = d.lmHead(e);
  EXPECT_EQ(logits.shape(), (mx::Shape{1, 2, 40}));
  const mx::array expected = mx::matmul(e, mx::transpose(d.embedTokens()->weight()));
  EXPECT_TRUE(mx::allclose(logits, expected, 1e-5, 1e-5).item<bool>());
}

TEST(Qwen3DecoderTest, FusingAndCompilingSwitches) {
  Qwen3Decoder d(tiny(2));
  EXPECT_FALSE(d.projectionsFused());
  d.fuseProjections();
  EXPECT_TRUE(d.projectionsFused());
  const auto first = d.layers()[1]->attention()->fusedQKV->weight.id();
  d.fuseProjections();
  EXPECT_EQ(d.layers()[1]->attention()->fusedQKV->weight.id(), first);

  mx::nn::quantize(d, mx::nn::QuantizationSpec{64, 8, "affine"});
  d.enableCompiledMLP();
  EXPECT_TRUE(d.compiledMLPEnabled());
  EXPECT_EQ(typeid(*d.layers()[0]->attention()->wq()), typeid(BatchedQuantizedLinear));
  // Already compiled: the layers are not swapped again.
  auto plain = mx::nn::QuantizedLinear::from(mx::nn::Linear(256, 512, false), {64, 8, "affine"});
  d.update_modules({{"layers.0.self_attn.q_proj", plain}});
  d.enableCompiledMLP();
  EXPECT_EQ(d.layers()[0]->attention()->wq(), plain);
  d.disableCompiledMLP();
  EXPECT_FALSE(d.compiledMLPEnabled());
  EXPECT_TRUE(Qwen3Decoder(tiny(0)).compiledMLPEnabled());
  EXPECT_TRUE(Qwen3Decoder(tiny(0)).projectionsFused());
}

TEST(Qwen3DecoderDeathTest, FusingOverACompiledMLPStops) {
  Qwen3Decoder d(tiny(1));
  d.enableCompiledMLP();
  EXPECT_DEATH(d.fuseProjections(), "compiled");
  EXPECT_DEATH(Qwen3Decoder(tiny(-1)), "negative");
}

}  // namespace
}  // namespace tamsel::engine
