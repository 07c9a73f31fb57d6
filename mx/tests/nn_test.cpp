#include <gtest/gtest.h>

#include "mx/mx.h"

namespace tamsel::mx::nn {
namespace {

// A small tree in the decoder's image: layers.N.self_attn.{q_proj,o_proj}, layers.N.mlp.up, embed_tokens, norm.
class Attention : public Module {
 public:
  Attention() {
    set_child("q_proj", std::make_shared<Linear>(64, 64, false));
    set_child("o_proj", std::make_shared<Linear>(64, 64, true));
  }
  std::string type_name() const override { return "Attention"; }
};

class Block : public Module {
 public:
  Block() {
    set_child("self_attn", std::make_shared<Attention>());
    set_child("mlp", std::make_shared<Linear>(64, 128, false));
    set_child("input_layernorm", std::make_shared<RMSNorm>(64));
  }
  std::string type_name() const override { return "Block"; }
};

class Model : public Module {
 public:
  Model() {
    set_child("embed_tokens", std::make_shared<Embedding>(32, 64));
    set_children("layers", {std::make_shared<Block>(), std::make_shared<Block>()});
    set_child("norm", std::make_shared<RMSNorm>(64));
  }
  std::string type_name() const override { return "Model"; }
};

TEST(Module, PathsJoinKeysAndListIndices) {
  Model m;
  ParameterList flat = m.flattened_parameters();
  std::vector<std::string> paths;
  for (auto& [p, a] : flat) paths.push_back(p);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "embed_tokens.weight", "layers.0.self_attn.q_proj.weight", "layers.0.self_attn.o_proj.weight",
                       "layers.0.self_attn.o_proj.bias", "layers.0.mlp.weight", "layers.0.input_layernorm.weight",
                       "layers.1.self_attn.q_proj.weight", "layers.1.self_attn.o_proj.weight",
                       "layers.1.self_attn.o_proj.bias", "layers.1.mlp.weight", "layers.1.input_layernorm.weight",
                       "norm.weight"}));
  NestedDictionary nested = m.parameters();
  auto& layers = std::get<std::vector<NestedItem>>(nested.at("layers").value);
  EXPECT_EQ(layers.size(), 2u);
  EXPECT_EQ(flatten(nested).size(), flat.size());
  std::vector<std::string> leaves;
  for (auto& [p, mod] : m.leaf_modules()) leaves.push_back(p + ":" + mod->type_name());
  EXPECT_EQ(leaves.front(), "embed_tokens:Embedding");
  EXPECT_EQ(leaves[1], "layers.0.self_attn.q_proj:Linear");
  EXPECT_EQ(leaves.size(), 10u);
}

TEST(Module, UpdateChecksAsATable) {
  struct Case {
    const char* name;
    ParameterList update;
    Verify verify;
    const char* error;  // null: succeeds
  };
  array w88 = ones({64, 64});
  std::vector<Case> cases = {
      {"known key", {{"layers.1.self_attn.q_proj.weight", w88}}, Verify::noUnusedKeys | Verify::shapeMismatch, nullptr},
      {"unknown key", {{"layers.1.self_attn.k_proj.weight", w88}}, Verify::noUnusedKeys, "Unhandled keys [layers.1.self_attn.k_proj.weight]"},
      {"unknown key ignored", {{"layers.7.mlp.weight", w88}}, Verify::none, nullptr},
      {"index past the list", {{"layers.2.mlp.weight", w88}}, Verify::noUnusedKeys, "Unhandled keys"},
      {"shape mismatch", {{"norm.weight", w88}}, Verify::shapeMismatch, "Mismatched shape for norm.weight"},
      {"shape unchecked", {{"norm.weight", ones({3})}}, Verify::noUnusedKeys, nullptr},
      {"every key set", {{"norm.weight", ones({64})}}, Verify::allModelKeysSet, "was not set"},
  };
  for (const Case& c : cases) {
    Model m;
    try {
      m.update(c.update, c.verify);
      EXPECT_EQ(c.error, nullptr) << c.name;
      EXPECT_EQ(m.flattened_parameters().size(), 12u);
    } catch (const Error& e) {
      ASSERT_NE(c.error, nullptr) << c.name << ": " << e.description();
      EXPECT_NE(e.description().find(c.error), std::string::npos) << c.name << ": " << e.description();
    }
  }
  Model m;
  m.update(m.flattened_parameters(), Verify::all);
  m.update(ParameterList{{"layers.1.self_attn.q_proj.weight", full({64, 64}, 3.0f)}}, Verify::noUnusedKeys | Verify::shapeMismatch);
  auto q = m.child_list("layers")[1]->child<Attention>("self_attn")->child<Linear>("q_proj");
  EXPECT_EQ((q->weight()[0, 0].item<float>()), 3.0f);
  // A failing update changes nothing.
  EXPECT_THROW(m.update(ParameterList{{"norm.weight", zeros({64})}, {"bogus", zeros({1})}}, Verify::noUnusedKeys), Error);
  EXPECT_EQ(m.child<RMSNorm>("norm")->parameter("weight")[0].item<float>(), 1.0f);
}

TEST(Module, UpdateModulesRefusesUnknownPaths) {
  Model m;
  auto replacement = std::make_shared<Linear>(64, 128, true);
  m.update_modules({{"layers.0.mlp", replacement}});
  EXPECT_EQ(m.child_list("layers")[0]->child<Linear>("mlp"), replacement);
  EXPECT_THROW(m.update_modules({{"layers.0.missing", replacement}}), Error);
  EXPECT_THROW(m.update_modules({{"layers.5.mlp", replacement}}), Error);
  EXPECT_THROW(m.update_modules({{"norm.weight", replacement}}), Error);
}

TEST(Module, QuantizeByFilterKeepsTheClassHierarchy) {
  Model m;
  array x = random::normal({1, 3, 64}, float32, random::key(3));
  array dense = (*m.child_list("layers")[0]->child<Linear>("mlp"))(x);
  quantize(m, [](const std::string& path, const Module&) -> std::optional<QuantizationSpec> {
    if (path.find("self_attn") != std::string::npos) return QuantizationSpec{32, 8, "affine"};
    if (path.find("mlp") != std::string::npos) return QuantizationSpec{32, 8, "affine"};
    if (path.find("embed_tokens") != std::string::npos) return QuantizationSpec{32, 4, "mxfp4"};
    return std::nullopt;
  });
  auto block = m.child_list("layers")[0];
  auto mlp = block->child<Linear>("mlp");  // a quantised linear is a linear
  EXPECT_EQ(typeid(*mlp), typeid(QuantizedLinear));
  EXPECT_EQ(mlp->shape(), (std::pair<int, int>{128, 64}));
  array quant = (*mlp)(x);
  EXPECT_TRUE(allclose(quant, dense, 0.0, 0.05).item<bool>());
  auto embed = m.child<Embedding>("embed_tokens");
  EXPECT_EQ(typeid(*embed), typeid(QuantizedEmbedding));
  EXPECT_EQ((*embed)(array({1, 2}, {1, 2}, int32)).shape(), (Shape{1, 2, 64}));
  EXPECT_EQ(embed->as_linear(x).shape(), (Shape{1, 3, 32}));
  EXPECT_EQ(typeid(*m.child<Module>("norm")), typeid(RMSNorm));
  std::vector<std::string> keys;
  for (auto& [p, a] : block->child<Module>("self_attn")->child<Module>("o_proj")->flattened_parameters()) keys.push_back(p);
  EXPECT_EQ(keys, (std::vector<std::string>{"weight", "bias", "scales", "biases"}));
}

TEST(Module, PlaceholderParametersHoldShapesWithoutMemory) {
  const auto spec = [](const std::string& path, const Module&) -> std::optional<QuantizationSpec> {
    if (path.find("embed_tokens") != std::string::npos) return QuantizationSpec{32, 4, "mxfp4"};
    return QuantizationSpec{32, 8, "affine"};
  };
  Model real;
  quantize(real, spec);
  std::optional<Model> deferred;
  {
    PlaceholderParameters scope;
    deferred.emplace();
    quantize(*deferred, spec);
  }
  EXPECT_FALSE(PlaceholderParameters::active());
  // Every parameter has the shape and type the real layers have; the large ones hold one element.
  const auto expected = real.flattened_parameters();
  auto got = deferred->flattened_parameters();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first);
    EXPECT_EQ(got[i].second.shape(), expected[i].second.shape()) << got[i].first;
    EXPECT_EQ(got[i].second.dtype(), expected[i].second.dtype()) << got[i].first;
  }
  const auto& weight = deferred->child_list("layers")[0]->child<Linear>("mlp")->weight();
  EXPECT_EQ(weight.buffer()->nbytes, weight.itemsize());
  // The real weights go in with full verification.
  deferred->update(expected, Verify::all);
  array x = random::normal({1, 3, 64}, float32, random::key(3));
  EXPECT_TRUE(array_equal((*deferred->child_list("layers")[0]->child<Linear>("mlp"))(x),
                          (*real.child_list("layers")[0]->child<Linear>("mlp"))(x)).item<bool>());
}

TEST(Layers, ShapesAndForwards) {
  Conv2d conv(1, 4, {3, 3}, {2, 2}, {1, 1});
  EXPECT_EQ(conv(ones({2, 16, 10, 1})).shape(), (Shape{2, 8, 5, 4}));
  LayerNorm ln(6);
  array y = ln(reshape(arange(12, float32), {2, 6}));
  EXPECT_NEAR(mean(y).item<float>(), 0.0f, 1e-5);
  RoPE rope(4);
  array x = ones({1, 1, 3, 4});
  EXPECT_TRUE(array_equal(rope(x, 0)[0, 0, 0], x[0, 0, 0]).item<bool>());
  EXPECT_TRUE(allclose(rope(x, array({2}, int32)), rope(x, 2)).item<bool>());
}

TEST(CustomKernels, CallTheRegisteredFunctionByName) {
  fast::register_kernel("tamsel_test_scale", [](const fast::KernelCall& c) {
    std::vector<array> out = c.make_outputs();
    int n = c.input("params").item<int>();
    float f = c.input("fparams").item<float>();
    EXPECT_EQ(c.template_dtype("T"), float32);
    EXPECT_EQ(c.template_int("M"), 2);
    const float* x = c.input("x").data<float>();
    for (int i = 0; i < n; ++i) out[0].data<float>()[i] = x[i] * f;
    return out;
  });
  auto kernel = fast::metal_kernel("tamsel_test_scale", {"x", "params", "fparams"}, {"y"});
  array x = transpose(reshape(arange(4, float32), {2, 2}));  // made row-contiguous before the call
  auto out = kernel({x, array({4}, int32), array({2.0f})}, {{2, 2}}, {float32}, {32, 1, 1}, {32, 1, 1},
                    {{"T", float32}, {"M", 2}});
  EXPECT_EQ(out[0].to_vector<float>(), (std::vector<float>{0, 4, 2, 6}));
  EXPECT_THROW(fast::metal_kernel("tamsel_nobody", {"x"}, {"y"})({x}, {{1}}, {float32}, {1, 1, 1}, {1, 1, 1}), Error);
  EXPECT_TRUE(fast::has_kernel("tamsel_test_scale"));
  EXPECT_EQ(fast::kernel_call_count("tamsel_test_scale"), 1u);
  EXPECT_EQ(fast::kernel_call_count("tamsel_nobody"), 0u);
}

TEST(Quantization, FormatsRoundTrip) {
  for (int c = 0; c < 256; ++c) {
    float v = fp::e4m3_to_float(uint8_t(c));
    if (std::isnan(v)) continue;
    EXPECT_EQ(fp::e4m3_to_float(fp::float_to_e4m3(v)), v) << c;
  }
  for (int c = 0; c < 16; ++c) EXPECT_EQ(fp::e2m1_to_float(fp::float_to_e2m1(fp::e2m1_to_float(uint8_t(c)))), fp::e2m1_to_float(uint8_t(c)));
  EXPECT_EQ(fp::float_to_e4m3(1000.0f), 0x7e);  // saturates at 448
  EXPECT_EQ(fp::e8m0_to_float(127), 1.0f);
  EXPECT_THROW(quantize(ones({4, 64}), 64, 7), Error);
  EXPECT_THROW(quantize(ones({4, 60}), 32, 4), Error);
  EXPECT_THROW(quantize(ones({4, 64}), 64, 4, "mxfp4"), Error);
}

// Each row of a streamed quantized product is the same, bit for bit, whatever rows share the call: the
// lanes of a batched forward must match one-lane forwards. Outputs that end in a part tile and a K that
// ends in a part chunk, for the formats decoded in registers and one decoded group by group.
TEST(Quantization, StreamedRowsDoNotDependOnTheirNeighbours) {
  struct Case {
    int bits, group;
    const char* mode;
  };
  const int O = 37, K = 640, M = 64;
  const array x = random::normal({M, K}, float32, random::key(7));
  for (const Case& c : {Case{8, 64, "affine"}, Case{4, 64, "affine"}, Case{5, 32, "affine"}, Case{4, 32, "mxfp4"}}) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits " + c.mode);
    const std::vector<array> q =
        quantize(random::normal({O, K}, float32, random::key(c.bits)), c.group, c.bits, c.mode);
    const std::optional<array> biases = q.size() > 2 ? std::optional<array>(q[2]) : std::nullopt;
    const array all = quantized_matmul(x, q[0], q[1], biases, true, c.group, c.bits, c.mode);
    for (auto [r0, rows] : {std::pair{0, 1}, std::pair{5, 1}, std::pair{63, 1}, std::pair{30, 2}, std::pair{1, 3},
                            std::pair{13, 19}, std::pair{40, 7}}) {
      const array part = quantized_matmul(slice(x, {r0, 0}, {r0 + rows, K}), q[0], q[1], biases, true, c.group,
                                          c.bits, c.mode);
      EXPECT_TRUE(array_equal(part, slice(all, {r0, 0}, {r0 + rows, O})).item<bool>()) << r0 << "+" << rows;
    }
  }
}

}  // namespace
}  // namespace tamsel::mx::nn
