#include "engine/decoder/qwen3_decoder.h"

#include <gtest/gtest.h>

#include <functional>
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

// A complete set for layers lo ..< hi of the tiny decoder (hidden 256, 4 heads, 2 key/value heads).
std::map<std::string, mx::array> researchSet(int64_t lo, int64_t hi, mx::Dtype dtype = mx::float32) {
  std::map<std::string, mx::array> set;
  for (int64_t l = lo; l < hi; ++l) {
    const std::string p = "layer" + std::to_string(l) + ".";
    set.insert_or_assign(p + "q_A", mx::full({256, 4}, 0.5f, dtype));
    set.insert_or_assign(p + "q_B", mx::full({4, 512}, 0.25f, dtype));
    set.insert_or_assign(p + "v_A", mx::full({256, 4}, 0.5f, dtype));
    set.insert_or_assign(p + "v_B", mx::full({4, 256}, 0.25f, dtype));
  }
  return set;
}

TEST(ResearchAdaptersTest, RefusedSetsChangeNothing) {
  Qwen3Decoder d(tiny(28));
  struct Case {
    std::function<void(std::map<std::string, mx::array>&)> spoil;
    std::string description;
  };
  const std::vector<Case> cases{
      {[](auto& s) { s.insert_or_assign("layer24.q_A.extra", mx::zeros({256, 4})); },
       "Invalid research adapter key 'layer24.q_A.extra'; expected 'layer<L>.<q_A|q_B|v_A|v_B>' with L in the "
       "research layer range."},
      {[](auto& s) { s.insert_or_assign("layer.q_A", mx::zeros({256, 4})); },
       "Invalid research adapter key 'layer.q_A'; expected 'layer<L>.<q_A|q_B|v_A|v_B>' with L in the research "
       "layer range."},
      {[](auto& s) { s.insert_or_assign("layerX.q_A", mx::zeros({256, 4})); },
       "Invalid research adapter key 'layerX.q_A'; expected 'layer<L>.<q_A|q_B|v_A|v_B>' with L in the research "
       "layer range."},
      {[](auto& s) { s.insert_or_assign("layer-1.q_A", mx::zeros({256, 4})); },
       "Research adapter layer -1 is outside research layer range 24..<28"},
      {[](auto& s) { s.insert_or_assign("layer30.q_A", mx::zeros({256, 4})); },
       "Research adapter layer 30 is outside research layer range 24..<28"},
      {[](auto& s) { s.insert_or_assign("layer25.v_B", mx::zeros({4, 512})); },
       "Research adapter 'layer25.v_B' has shape [4, 512], expected [4, 256]"},
      {[](auto& s) { s.insert_or_assign("layer25.q_A", mx::zeros({256, 4}, mx::int32)); },
       "Research adapter 'layer25.q_A' is int32; adapters must be floating point."},
      {[](auto& s) {
         for (const char* p : {"q_A", "q_B", "v_A", "v_B"}) s.erase(std::string("layer26.") + p);
       },
       "Missing research adapters entirely for layer 26"},
      {[](auto& s) { s.erase("layer26.v_A"); }, "Missing v_A for research layer 26"},
  };
  const std::vector<float> before = d.researchAdapters()[25]->qA().to_vector<float>();
  for (const Case& c : cases) {
    auto set = researchSet(24, 28);
    c.spoil(set);
    auto result = d.setResearchAdapters(set);
    ASSERT_FALSE(result.has_value()) << c.description;
    EXPECT_EQ(result.error().description(), c.description);
    EXPECT_FALSE(d.researchAdaptersEnabled());
    EXPECT_EQ(d.researchAdapters()[25]->qA().to_vector<float>(), before);
  }
}

TEST(ResearchAdaptersTest, LoadActivateAndDeactivate) {
  Qwen3Decoder d(tiny(28));
  ASSERT_TRUE(d.setResearchAdapters(researchSet(24, 28, mx::bfloat16)).has_value());
  EXPECT_TRUE(d.researchAdaptersEnabled());
  EXPECT_EQ(d.researchActiveLayers, (std::set<int64_t>{24, 25, 26, 27}));
  EXPECT_EQ(d.researchAdapters()[26]->vB().dtype(), mx::bfloat16);  // no conversion
  EXPECT_EQ((d.researchAdapters()[26]->vB()[0, 0].item<float>()), 0.25f);
  EXPECT_EQ((d.researchAdapters()[23]->vB()[0, 0].item<float>()), 0.0f);
  ASSERT_TRUE(d.setResearchAdapters({}).has_value());
  EXPECT_FALSE(d.researchAdaptersEnabled());
  EXPECT_EQ((d.researchAdapters()[26]->vB()[0, 0].item<float>()), 0.25f);
  // Fewer than four layers: the range is all of them.
  Qwen3Decoder small(tiny(2));
  ASSERT_TRUE(small.setResearchAdapters(researchSet(0, 2)).has_value());
  EXPECT_EQ(small.researchActiveLayers, (std::set<int64_t>{0, 1}));
}

TEST(Qwen3DecoderDeathTest, FusingOverACompiledMLPStops) {
  Qwen3Decoder d(tiny(1));
  d.enableCompiledMLP();
  EXPECT_DEATH(d.fuseProjections(), "compiled");
  EXPECT_DEATH(Qwen3Decoder(tiny(-1)), "negative");
}

}  // namespace
}  // namespace tamsel::engine
