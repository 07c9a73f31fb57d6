// Packed execution of a tiny decoder and a tiny encoder against their expanded (dense bfloat16) forms.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "engine/model/vortel_execution.h"
#include "engine/vortel/tests/vortel_fixture.h"
#include "engine/vortel/vortel_decoder_weights.h"
#include "engine/vortel/vortel_joint.h"
#include "engine/vortel/vortel_linear.h"

namespace tamsel::engine {
namespace {

using testing::Packed;

// 256 wide, heads of 128 (4 query, 2 key/value), MLP 512, 128 tokens: every projection suits the kernels.
const Qwen3DecoderConfig kConfig{256, 1, 4, 2, 128, 512, 128, 1e-6f, 10000.0f, true};
const AudioEncoderConfig kVortelEncoder{128, 256, 4, 1, 256, 16, 64, 50, 800};

// The reference multiplies the packed matrices' expansions in float32 (their bfloat16 values exactly),
// as the packed kernels multiply x as it is: a path that rounds x to bfloat16 before a bfloat16 product
// then rounds it in neither, and through the layer norms no slack for it would stay small.
void multiplyExpansionsExactly(mx::nn::Module& reference, const VortelTower& dense, const std::vector<std::string>& bases) {
  mx::nn::ParameterList exact;
  for (const std::string& base : bases) exact.emplace_back(base + ".weight", mx::astype(dense.at(base + ".weight"), mx::float32));
  reference.update(exact, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch);
}

void expectClose(const mx::array& a, const mx::array& b, float tol, const std::string& what) {
  ASSERT_EQ(a.shape(), b.shape()) << what;
  const std::vector<float> x = mx::astype(a, mx::float32).to_vector<float>(), y = mx::astype(b, mx::float32).to_vector<float>();
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], y[i], tol * (1 + std::abs(y[i]))) << what << " at " << i;
}

std::string hashesJSON(const std::map<std::string, std::string>& hashes) {
  std::string json = "{";
  for (const auto& [k, v] : hashes) json += (json.size() > 1 ? "," : "") + ("\"" + k + "\":\"" + v + "\"");
  return json + "}";
}

struct Pack {
  VortelTower tower;
  VortelMetadata metadata;
  std::vector<std::string> packed;  // bases, byte order
};

// The module's parameters with the named matrices replaced by random packed sets; joint entries give the
// convolution kernels whose dense shape is [O, kh, kw, in].
Pack packOf(const mx::nn::Module& module, const std::set<std::string>& bases, const std::string& hashesKey,
            const std::string& prefix, const std::map<std::string, VortelJoint::Columns>& joints = {}) {
  Pack p;
  std::map<std::string, std::string> hashes;
  std::string columns = "{";
  uint64_t seed = 40;
  for (const auto& [path, value] : module.flattened_parameters()) {
    const std::string base = path.substr(0, path.rfind('.'));
    if (!path.ends_with(".weight") || !bases.contains(base)) {
      p.tower.insert_or_assign(path, value);
      continue;
    }
    const auto joint = joints.find(base);
    const int O = value.shape(0);
    const int columnsReal = joint != joints.end() ? static_cast<int>(joint->second.columns) : value.shape(1);
    const int K = (columnsReal + 127) / 128 * 128;
    const Packed m = testing::randomPacked(O, K, seed++);
    testing::addPacked(p.tower, base, m);
    std::vector<uint16_t> bits = testing::hostReconstruction(m).bits;
    if (joint != joints.end()) {
      std::vector<uint16_t> kept;
      for (int o = 0; o < O; ++o) kept.insert(kept.end(), bits.begin() + o * K, bits.begin() + o * K + columnsReal);
      bits = kept;
      std::string shape;
      for (int64_t d : joint->second.shape) shape += (shape.empty() ? "" : ",") + std::to_string(d);
      columns += (columns.size() > 1 ? "," : "") + ("\"" + prefix + path + "\":{\"columns\":" +
                                                     std::to_string(columnsReal) + ",\"shape\":[" + shape + "]}");
    }
    hashes[path] = VortelDecoderWeights::digest(bits);
    p.packed.push_back(base);
  }
  std::sort(p.packed.begin(), p.packed.end());
  p.metadata[hashesKey] = hashesJSON(hashes);
  p.metadata["vortel_columns"] = columns + "}";
  return p;
}

std::set<std::string> decoderBases() {
  std::set<std::string> bases{"embed_tokens"};
  for (const char* p : {"self_attn.q_proj", "self_attn.k_proj", "self_attn.v_proj", "self_attn.o_proj", "mlp.gate_proj",
                        "mlp.up_proj", "mlp.down_proj"})
    bases.insert(std::string("layers.0.") + p);
  return bases;
}

std::string failureOf(const auto& result) { return result ? std::string("(no failure)") : result.error().description(); }

TEST(VortelPackedDecoderTest, RunsLikeItsExpandedForm) {
  Qwen3Decoder reference(kConfig), packed(kConfig);
  Pack pack = packOf(reference, decoderBases(), "vortel_projection_sha256", "decoder.");
  auto dense = VortelDecoderWeights::expand(pack.tower, pack.metadata, "vortel_projection_sha256", "decoder.");
  ASSERT_TRUE(dense) << dense.error().description();
  reference.update(mx::nn::ParameterList(dense->begin(), dense->end()));

  VortelTower tower = pack.tower;
  ASSERT_TRUE(usePackedVortelEmbedding(packed, tower));
  auto bases = usePackedVortelProjections(packed, tower);
  ASSERT_TRUE(bases) << bases.error().description();
  std::vector<std::string> projections(pack.packed.begin(), pack.packed.end());
  std::erase(projections, "embed_tokens");
  EXPECT_EQ(*bases, projections);
  packed.update(mx::nn::ParameterList(tower.begin(), tower.end()));  // every key used, every parameter set
  ASSERT_TRUE(std::dynamic_pointer_cast<VortelEmbedding>(packed.embedTokens()));
  ASSERT_TRUE(std::dynamic_pointer_cast<VortelLinear>(packed.layers()[0]->mlpModule()->gate()));

  const mx::array ids = mx::array({3, 127, 0, 64, 3}, {1, 5}, mx::int32);
  const mx::array rows = packed.embed(ids);
  EXPECT_EQ(rows.dtype(), mx::bfloat16);
  EXPECT_TRUE(mx::array_equal(rows, reference.embed(ids)).item<bool>());

  multiplyExpansionsExactly(reference, *dense, pack.packed);  // the tied head too
  const mx::array x = mx::random::normal({1, 9, 256}, mx::float32, mx::random::key(3));
  const mx::array expected = reference.layers()[0]->causal(x);
  expectClose(packed.layers()[0]->causal(x), expected, 1e-4f, "layer");
  expectClose(packed.lmHead(x), reference.lmHead(x), 1e-4f, "logits");

  // Fused: the joined codes run as one projection, the separate layers read row slices of them.
  packed.fuseProjections();
  const auto& mlp = *packed.layers()[0]->mlpModule();
  ASSERT_TRUE(mlp.fusedGateUp && mlp.fusedGateUp->vortel);
  EXPECT_EQ(mlp.fusedGateUp->groupSize, 128);
  EXPECT_EQ(mlp.fusedGateUp->bits, 4);
  expectClose(packed.layers()[0]->causal(x), expected, 1e-4f, "fused layer");
  const auto attention = packed.layers()[0]->attention();
  const mx::array qkv = (*attention->fusedQKV)(x);
  expectClose(qkv, mx::concatenate({(*attention->wq())(x), (*attention->wk())(x), (*attention->wv())(x)}, 2), 1e-6f,
              "fused qkv");
  // Packed MLPs stay uncompiled, fused or not.
  packed.enableCompiledMLP();
  EXPECT_FALSE(mlp.compiledEnabled);
  Qwen3Decoder plain(kConfig);
  VortelTower again = pack.tower;
  ASSERT_TRUE(usePackedVortelEmbedding(plain, again) && usePackedVortelProjections(plain, again));
  plain.layers()[0]->mlpModule()->enableCompiled();
  EXPECT_FALSE(plain.layers()[0]->mlpModule()->compiledEnabled);
}

TEST(VortelPackedDecoderTest, RefusesPacksThatDoNotFit) {
  struct Case {
    const char* what;
    std::function<void(VortelTower&)> change;
    std::string message;
  };
  const std::string down = "layers.0.mlp.down_proj";
  auto replace = [](std::string base, int O, int K) {
    return [base, O, K](VortelTower& t) { testing::addPacked(t, base, testing::randomPacked(O, K, 9)); };
  };
  const Case cases[] = {
      {"embedding without mean", [](VortelTower& t) { t.erase("embed_tokens.mean_q"); }, "Malformed VORTEL embedding"},
      {"embedding beside a weight", [](VortelTower& t) { t.insert_or_assign("embed_tokens.weight", mx::zeros({128, 256})); },
       "Malformed VORTEL embedding"},
      {"embedding of 64 tokens", replace("embed_tokens", 64, 256), "Malformed VORTEL embedding"},
      {"embedding 512 wide", replace("embed_tokens", 128, 512), "Malformed VORTEL embedding"},
      {"projection without scale", [down](VortelTower& t) { t.erase(down + ".scale"); }, "Malformed VORTEL projection: " + down},
      {"K not a multiple of 256", replace(down, 256, 384), "Malformed VORTEL projection: " + down},
      {"O not a multiple of 64", replace(down, 96, 512), "Malformed VORTEL projection: " + down},
      {"another layer's shape", replace(down, 512, 256), "Malformed VORTEL projection: " + down},
      {"statistics of another shape",
       [down](VortelTower& t) { t.insert_or_assign(down + ".mean_x", mx::zeros({256, 2, 1})); },
       "Malformed VORTEL projection: " + down},
      {"a norm at the path",
       [replace](VortelTower& t) {
         replace("norm", 256, 256)(t);
         t.erase("norm.weight");
       },
       "Malformed VORTEL projection: norm"},
      {"no layer at the path", replace("layers.0.mlp.extra_proj", 256, 256),
       "[update_modules] Qwen3Decoder has no module at layers.0.mlp.extra_proj."},
  };
  for (const Case& c : cases) {
    Qwen3Decoder decoder(kConfig);
    Pack pack = packOf(decoder, decoderBases(), "h", "");
    c.change(pack.tower);
    auto embedding = usePackedVortelEmbedding(decoder, pack.tower);
    const std::string got = embedding ? failureOf(usePackedVortelProjections(decoder, pack.tower)) : failureOf(embedding);
    EXPECT_EQ(got, c.message) << c.what;
  }
  // Without codes nothing changes.
  Qwen3Decoder decoder(kConfig);
  VortelTower tower{{"norm.weight", mx::ones({256})}};
  EXPECT_TRUE(usePackedVortelEmbedding(decoder, tower));
  auto none = usePackedVortelProjections(decoder, tower);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(tower.size(), 1u);
  EXPECT_FALSE(std::dynamic_pointer_cast<VortelEmbedding>(decoder.embedTokens()));
}

std::shared_ptr<Qwen3AudioEncoder> encoderWithBiases() {
  auto encoder = std::make_shared<Qwen3AudioEncoder>(kVortelEncoder);
  mx::nn::ParameterList biases;
  uint64_t seed = 70;
  for (const auto& [path, value] : encoder->flattened_parameters())
    if (path.ends_with(".bias"))
      biases.emplace_back(path, mx::random::normal(value.shape(), mx::float32, 0.0f, 0.1f, mx::random::key(seed++)));
  encoder->update(biases, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch);
  return encoder;
}

const std::set<std::string> kEncoderBases{"conv2d1", "conv2d2", "conv_out", "layers.0.fc1", "proj1", "proj2"};
const std::map<std::string, VortelJoint::Columns> kJoints{{"conv2d1", {9, {16, 1, 3, 3}}}, {"conv2d2", {144, {16, 16, 3, 3}}}};

TEST(VortelPackedEncoderTest, RunsLikeItsExpandedForm) {
  auto reference = encoderWithBiases();
  Pack pack = packOf(*reference, kEncoderBases, "vortel_encoder_sha256", "encoder.", kJoints);
  auto dense = VortelDecoderWeights::expand(pack.tower, pack.metadata, "vortel_encoder_sha256", "encoder.");
  ASSERT_TRUE(dense) << dense.error().description();
  EXPECT_EQ(dense->at("conv2d2.weight").shape(), (mx::Shape{16, 3, 3, 16}));
  reference->update(mx::nn::ParameterList(dense->begin(), dense->end()));

  Qwen3AudioEncoder packed(kVortelEncoder);
  auto layout = VortelJoint::columns(pack.metadata);
  ASSERT_TRUE(layout);
  VortelTower tower = pack.tower;
  auto listed = usePackedVortel(packed, tower, *layout);
  ASSERT_TRUE(listed) << listed.error().description();
  EXPECT_EQ(*listed, (std::vector<std::string>{"conv_out", "layers.0.fc1", "proj1", "proj2"}));
  EXPECT_TRUE(mx::array_equal(tower.at("conv2d1.weight"), dense->at("conv2d1.weight")).item<bool>());
  packed.update(mx::nn::ParameterList(tower.begin(), tower.end()));
  ASSERT_TRUE(std::dynamic_pointer_cast<VortelLinear>(packed.child<mx::nn::Linear>("proj1")));
  EXPECT_NE(packed.proj1().bias(), nullptr);

  multiplyExpansionsExactly(*reference, *dense, *listed);

  const mx::array mel = mx::random::normal({1, 128, 100}, mx::float32, mx::random::key(5));
  expectClose(packed(mel), (*reference)(mel), 1e-4f, "encoder");
}

TEST(VortelPackedEncoderTest, RefusesPacksThatDoNotFit) {
  struct Case {
    const char* what;
    std::function<void(VortelTower&, std::map<std::string, VortelJoint::Columns>&)> change;
    std::string message;
  };
  using Layout = std::map<std::string, VortelJoint::Columns>;
  const Case cases[] = {
      {"a three-entry kernel shape", [](VortelTower&, Layout& l) { l["encoder.conv2d1.weight"].shape = {16, 3, 3}; },
       "VORTEL convolution geometry [16, 3, 3]"},
      {"columns beyond the codes", [](VortelTower&, Layout& l) { l["encoder.conv2d1.weight"] = {129, {16, 1, 3, 43}}; },
       "VORTEL convolution geometry [16, 1, 3, 43]"},
      {"a bias of another width", [](VortelTower& t, Layout&) { t.insert_or_assign("proj1.bias", mx::zeros({64})); },
       "Malformed VORTEL encoder weight: proj1"},
      {"an integer bias", [](VortelTower& t, Layout&) { t.insert_or_assign("proj1.bias", mx::zeros({256}, mx::int32)); },
       "Malformed VORTEL encoder weight: proj1"},
      {"codes beside a weight", [](VortelTower& t, Layout&) { t.insert_or_assign("proj2.weight", mx::zeros({64, 256})); },
       "Malformed VORTEL encoder weight: proj2"},
      {"a projection of another width",
       [](VortelTower& t, Layout&) { testing::addPacked(t, "proj2", testing::randomPacked(128, 256, 3)); },
       "Malformed VORTEL encoder weight: proj2"},
  };
  for (const Case& c : cases) {
    auto encoder = encoderWithBiases();
    Pack pack = packOf(*encoder, kEncoderBases, "h", "encoder.", kJoints);
    Layout layout = *VortelJoint::columns(pack.metadata);
    c.change(pack.tower, layout);
    EXPECT_EQ(failureOf(usePackedVortel(*encoder, pack.tower, layout)), c.message) << c.what;
  }
}

}  // namespace
}  // namespace tamsel::engine
