#include "engine/decoder/decoder_adapter.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/section_token.h"
#include "engine/tests/engine_test_support.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;
using Tensors = std::unordered_map<std::string, mx::array>;

// The shape the reference script writes for: hidden 8, attention 2 × 4, key/value 1 × 4, MLP 12, 3 layers.
const Qwen3DecoderConfig kAdapterDecoder{8, 3, 2, 1, 4, 12, SectionToken::boundary + 1, 1e-6f, 10000.0f, true};

using testing::randn;

std::vector<float> values(const mx::array& a) {
  const mx::array f = mx::contiguous(mx::astype(a, mx::float32));
  return {f.data<float>(), f.data<float>() + f.size()};
}

std::string errorText(const std::expected<std::shared_ptr<const DecoderAdapter>, DecoderAdapterError>& loaded) {
  if (loaded) return "loaded";
  const auto* refusal = std::get_if<MediaCaptionError>(&loaded.error());
  return refusal ? refusal->description() : "another error: " + description(loaded.error());
}

// One adapter in each form with random torch weights and torch's deltas, written once by the script.
class DecoderAdapterFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new platform::testing::TempFolder("decoder-adapter");
    const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/decoder/tests/decoder_adapter_reference.py") + " '" + folder->path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() { delete folder; }
  static fs::path path(const std::string& name) { return folder->path() / name; }

  // An own-form file of these tensors in a folder of its own.
  static fs::path ownFile(const std::string& name, const Tensors& tensors) {
    fs::create_directories(path(name));
    const fs::path file = path(name) / "adapter.safetensors";
    mx::save_safetensors(file.string(), tensors);
    return file;
  }
  // A PEFT folder of this configuration and these tensors.
  static fs::path peftFolder(const std::string& name, const std::string& config, const Tensors& tensors) {
    const fs::path dir = path(name);
    fs::create_directories(dir);
    std::ofstream(dir / "adapter_config.json") << config;
    mx::save_safetensors((dir / "adapter_model.safetensors").string(), tensors);
    return dir;
  }

  static platform::testing::TempFolder* folder;
};
platform::testing::TempFolder* DecoderAdapterFileTest::folder = nullptr;

TEST_F(DecoderAdapterFileTest, BothFormsGiveTorchsDeltas) {
  auto own = DecoderAdapter::load(path("own"), kAdapterDecoder.nLayers, mx::float32);
  ASSERT_TRUE(own.has_value()) << description(own.error());
  auto peft = DecoderAdapter::load(path("peft"), kAdapterDecoder.nLayers, mx::float32);
  ASSERT_TRUE(peft.has_value()) << description(peft.error());
  const std::shared_ptr<const DecoderAdapter> adapters[] = {*own, *peft};
  auto [reference, metadata] = mx::load_safetensors(path("reference.safetensors").string());
  int compared = 0;
  for (const auto& [name, x] : reference) {
    if (!name.starts_with("x.")) continue;
    // "x.<form>.<layer>.<projection>"
    const std::string rest = name.substr(2);
    const std::string form = rest.substr(0, rest.find('.'));
    const int64_t layer = std::stoll(rest.substr(form.size() + 1));
    const std::string projection = rest.substr(rest.rfind('.') + 1);
    const auto& adapter = form == "own" ? adapters[0] : adapters[1];
    const mx::array& want = reference.at("delta." + rest);
    auto got = DecoderAdapter::lanes({adapter, adapter}, layer, projection, x, want.shape(2));
    ASSERT_TRUE(got.has_value()) << name;
    ASSERT_EQ(got->shape(), want.shape()) << name;
    // float32 sums of at most 12 + 4 products of values below ~10: error far below 1e-4.
    const std::vector<float> g = values(*got), w = values(want);
    for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(g[i], w[i], 1e-4f) << name << " entry " << i;
    ++compared;
  }
  EXPECT_EQ(compared, 5);
  EXPECT_FALSE(DecoderAdapter::lanes({adapters[1]}, 1, "up_proj", randn({1, 2, 8}, 1), 12).has_value());

  EXPECT_EQ((*own)->name(), "own");
  EXPECT_EQ((*peft)->name(), "peft");
  std::string digest;
  for (int i = 0; i < 32; ++i) digest += "ab";
  EXPECT_EQ((*own)->base(), ModBase::make("mlx-q4", digest, ModBase::Source::declared));
  EXPECT_EQ((*peft)->base(), ModBase::vesk());
  EXPECT_TRUE((*own)->touchesMLP());
  EXPECT_TRUE((*peft)->touchesMLP());
  // The rows of the 151706 given last and of 151707; ids as 32-bit integers.
  const Tensors file = mx::load_safetensors(path("own/adapter.safetensors").string()).first;
  const std::vector<float> rows = values(file.at("sections.rows"));
  ASSERT_EQ((*own)->sectionRows().size(), 2u);
  EXPECT_EQ(values((*own)->sectionRows().at(SectionToken::context)), std::vector<float>(rows.begin() + 16, rows.end()));
  EXPECT_EQ(values((*own)->sectionRows().at(SectionToken::boundary)), std::vector<float>(rows.begin() + 8, rows.begin() + 16));
  EXPECT_TRUE((*own)->readsSections());
  EXPECT_FALSE((*peft)->readsSections());
  // q 8·3 + 3·8, v 8·2 + 2·4, down 12·3 + 3·8 and two rows of 8, four bytes each.
  EXPECT_EQ((*own)->residentBytes(), (48 + 24 + 60 + 16) * 4);
  EXPECT_TRUE((*own)->check(kAdapterDecoder).has_value());
  EXPECT_TRUE((*peft)->check(kAdapterDecoder).has_value());

  // Loaded in bfloat16: every array converted, half the bytes; the file itself also names it.
  auto half = DecoderAdapter::load(path("own/adapter.safetensors"), kAdapterDecoder.nLayers, mx::bfloat16);
  ASSERT_TRUE(half.has_value()) << description(half.error());
  EXPECT_EQ((*half)->name(), "own");
  EXPECT_EQ((*half)->residentBytes(), (48 + 24 + 60 + 16) * 2);
  EXPECT_EQ((*half)->pair(2, "down_proj")->b.dtype(), mx::bfloat16);
  EXPECT_EQ((*half)->sectionRows().at(SectionToken::boundary).dtype(), mx::bfloat16);
}

TEST_F(DecoderAdapterFileTest, OwnFormRefusals) {
  const mx::array a = randn({2, 8}, 1), b = randn({8, 2}, 2);
  struct Case {
    std::string name;
    Tensors tensors;
    std::string text;  // after the path; "loaded" when it loads
  };
  const std::vector<Case> cases = {
      {"sections-only", {{"sections.ids", mx::array({151706, 151707}, mx::int32)}, {"sections.rows", randn({2, 8}, 3)}},
       "no factors"},
      {"sections-count",
       {{"sections.ids", mx::array({1, 2, 3}, mx::int32)}, {"sections.rows", randn({2, 8}, 3)},
        {"layers.0.self_attn.q_proj.A", a}, {"layers.0.self_attn.q_proj.B", b}},
       "sections.ids [3] and sections.rows [2, 8] differ"},
      {"sections-rank",
       {{"sections.ids", mx::array({1, 2}, {1, 2}, mx::int32)}, {"sections.rows", randn({2, 8}, 3)},
        {"layers.0.self_attn.q_proj.A", a}, {"layers.0.self_attn.q_proj.B", b}},
       "sections.ids [1, 2] and sections.rows [2, 8] differ"},
      {"ids-alone", {{"sections.ids", mx::array({1}, mx::int32)}, {"layers.0.self_attn.q_proj.A", a},
                     {"layers.0.self_attn.q_proj.B", b}}, "loaded"},
      {"any-dtype", {{"layers.0.mlp.up_proj.A", mx::astype(randn({2, 8}, 4), mx::int8)},
                     {"layers.0.mlp.up_proj.B", mx::astype(randn({12, 2}, 5), mx::float16)}}, "loaded"},
      {"past-last-layer", {{"layers.3.self_attn.q_proj.A", a}, {"layers.3.self_attn.q_proj.B", b}},
       "unexpected tensor layers.3.self_attn.q_proj.A"},
      {"not-a-layer", {{"layers.x.self_attn.q_proj.A", a}, {"layers.x.self_attn.q_proj.B", b}},
       "unexpected tensor layers.x.self_attn.q_proj.A"},
      {"blocks", {{"blocks.0.self_attn.q_proj.A", a}, {"blocks.0.self_attn.q_proj.B", b}},
       "unexpected tensor blocks.0.self_attn.q_proj.A"},
      {"no-partner", {{"layers.0.self_attn.q_proj.A", a}}, "unexpected tensor layers.0.self_attn.q_proj.A"},
      {"rank-differs", {{"layers.0.self_attn.q_proj.A", a}, {"layers.0.self_attn.q_proj.B", randn({8, 3}, 6)}},
       "unexpected tensor layers.0.self_attn.q_proj.A"},
      {"three-axes", {{"layers.0.self_attn.q_proj.A", randn({1, 2, 8}, 7)}, {"layers.0.self_attn.q_proj.B", b}},
       "unexpected tensor layers.0.self_attn.q_proj.A"},
      {"projection", {{"layers.0.self_attn.qkv.A", a}, {"layers.0.self_attn.qkv.B", b}}, "unknown projection qkv"},
      {"lone-b", {{"layers.0.self_attn.q_proj.B", b}}, "no factors"},
  };
  for (const Case& c : cases) {
    const fs::path file = ownFile(c.name, c.tensors);
    const std::string where = c.text == "no factors" ? path(c.name).string() : file.string();
    const auto loaded =
        DecoderAdapter::load(c.text == "no factors" ? path(c.name) : file, kAdapterDecoder.nLayers, mx::float32);
    EXPECT_EQ(errorText(loaded), c.text == "loaded" ? "loaded" : where + ": " + c.text) << c.name;
  }
  // Failures of the steps it relies on pass through unchanged.
  const auto missing = DecoderAdapter::load(path("absent.safetensors"), kAdapterDecoder.nLayers, mx::float32);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(std::holds_alternative<platform::FileError>(missing.error()));
  const std::string header = "{\"a\":1}         ";  // a header whose entry is no tensor
  std::ofstream(path("garbage.safetensors")) << std::string(1, static_cast<char>(header.size())) << std::string(7, '\0')
                                             << header;
  const auto garbage = DecoderAdapter::load(path("garbage.safetensors"), kAdapterDecoder.nLayers, mx::float32);
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(std::holds_alternative<TensorLoadError>(garbage.error())) << description(garbage.error());
  fs::create_directories(path("half-base"));
  mx::save_safetensors((path("half-base") / "adapter.safetensors").string(),
                       {{"layers.0.self_attn.q_proj.A", a}, {"layers.0.self_attn.q_proj.B", b}},
                       {{"tamsel_base_pack", "mlx-q4"}});
  const auto halfBase = DecoderAdapter::load(path("half-base"), kAdapterDecoder.nLayers, mx::float32);
  ASSERT_FALSE(halfBase.has_value());
  EXPECT_TRUE(std::holds_alternative<ModBaseError>(halfBase.error()));
}

TEST_F(DecoderAdapterFileTest, NamesFromTheURL) {
  const Tensors pair = {{"layers.0.self_attn.q_proj.A", randn({2, 8}, 1)}, {"layers.0.self_attn.q_proj.B", randn({8, 2}, 2)}};
  const fs::path file = ownFile("fr-en", pair);
  mx::save_safetensors(path("x.safetensors").string(), pair);
  EXPECT_EQ(DecoderAdapter::load(file, 3, mx::float32).value()->name(), "fr-en");
  EXPECT_EQ(DecoderAdapter::load(path("fr-en"), 3, mx::float32).value()->name(), "fr-en");
  EXPECT_EQ(DecoderAdapter::load(path("x.safetensors"), 3, mx::float32).value()->name(), "x.safetensors");
}

TEST_F(DecoderAdapterFileTest, PEFTRefusals) {
  const std::string stem = "base_model.model.model.layers.";
  const Tensors good = {{stem + "0.self_attn.q_proj.lora_A.weight", randn({4, 8}, 1)},
                        {stem + "0.self_attn.q_proj.lora_B.weight", randn({8, 4}, 2)}};
  const auto with = [&](Tensors extra) {
    Tensors t = good;
    for (auto& [k, v] : extra) t.insert_or_assign(k, v);
    return t;
  };
  const std::string base = R"("peft_type":"LORA","r":4,"lora_alpha":8)";
  struct Case {
    std::string name;
    std::string config;
    Tensors tensors;
    std::string text;  // after the configuration's path; "loaded" when it loads
  };
  const std::vector<Case> cases = {
      {"array", "[1]", good, "not a JSON object"},
      {"no-type", R"({"r":4,"lora_alpha":8})", good, "peft_type is not LORA"},
      {"ia3", R"({"peft_type":"IA3","r":4,"lora_alpha":8})", good, "peft_type is not LORA"},
      {"r0", R"({"peft_type":"LORA","r":0,"lora_alpha":8})", good, "missing r / lora_alpha"},
      {"r-text", R"({"peft_type":"LORA","r":"4","lora_alpha":8})", good, "missing r / lora_alpha"},
      {"r-fraction", R"({"peft_type":"LORA","r":4.5,"lora_alpha":8})", good, "missing r / lora_alpha"},
      {"no-alpha", R"({"peft_type":"LORA","r":4})", good, "missing r / lora_alpha"},
      {"dora", "{" + base + R"(,"use_dora":true})", good, "use_dora is not supported"},
      {"qalora", "{" + base + R"(,"use_qalora":true})", good, "use_qalora is not supported"},
      {"flag-text", "{" + base + R"(,"use_rslora":"yes","lora_bias":false})", good, "loaded"},
      {"bias", "{" + base + R"(,"bias":"all"})", good, "bias all is not supported"},
      {"bias-number", "{" + base + R"(,"bias":1})", good, "loaded"},
      {"rank-pattern", "{" + base + R"(,"rank_pattern":{"q_proj":8}})", good, "rank_pattern is not supported"},
      {"alpha-pattern-list", "{" + base + R"(,"alpha_pattern":[1]})", good, "loaded"},
      {"modules-empty", "{" + base + R"(,"modules_to_save":[]})", good, "modules_to_save is not supported"},
      {"modules-null", "{" + base + R"(,"modules_to_save":null})", good, "loaded"},
      {"wrong-module", "{" + base + "}",
       {{stem + "0.mlp.q_proj.lora_A.weight", randn({4, 8}, 1)}, {stem + "0.mlp.q_proj.lora_B.weight", randn({8, 4}, 2)}},
       "unknown module " + stem + "0.mlp.q_proj"},
      {"extra-tensor", "{" + base + "}", with({{"base_model.model.lm_head.weight", randn({2, 2}, 3)}}),
       "1 tensors are not LoRA A/B pairs"},
      {"lone-b", "{" + base + "}", with({{stem + "1.self_attn.v_proj.lora_B.weight", randn({4, 4}, 3)}}),
       "1 tensors are not LoRA A/B pairs"},
      {"past-last-layer", "{" + base + "}",
       with({{stem + "3.self_attn.q_proj.lora_A.weight", randn({4, 8}, 1)},
             {stem + "3.self_attn.q_proj.lora_B.weight", randn({8, 4}, 2)}}),
       "unexpected tensor " + stem + "3.self_attn.q_proj.lora_A.weight"},
      {"rank-not-r", "{" + base + "}",
       {{stem + "0.self_attn.q_proj.lora_A.weight", randn({2, 8}, 1)},
        {stem + "0.self_attn.q_proj.lora_B.weight", randn({8, 2}, 2)}},
       "unexpected tensor " + stem + "0.self_attn.q_proj.lora_A.weight"},
      {"other-prefix", "{" + base + "}",
       {{"model.layers.0.self_attn.q_proj.lora_A.weight", randn({4, 8}, 1)},
        {"model.layers.0.self_attn.q_proj.lora_B.weight", randn({8, 4}, 2)}},
       "unexpected tensor model.layers.0.self_attn.q_proj.lora_A.weight"},
  };
  for (const Case& c : cases) {
    const fs::path dir = peftFolder("peft-" + c.name, c.config, c.tensors);
    EXPECT_EQ(errorText(DecoderAdapter::load(dir, kAdapterDecoder.nLayers, mx::float32)),
              c.text == "loaded" ? "loaded" : (dir / "adapter_config.json").string() + ": " + c.text)
        << c.name;
  }
  // r = 16 and lora_alpha = 32 store b = 2 × lora_Bᵀ.
  const mx::array loraB = randn({8, 16}, 9);
  const fs::path scaled = peftFolder("peft-scaled", R"({"peft_type":"LORA","r":16,"lora_alpha":32})",
                                     {{stem + "0.self_attn.q_proj.lora_A.weight", randn({16, 8}, 8)},
                                      {stem + "0.self_attn.q_proj.lora_B.weight", loraB}});
  auto factors = DecoderAdapter::peft(scaled, 3, mx::float32);
  ASSERT_TRUE(factors.has_value()) << description(factors.error());
  EXPECT_EQ(values(factors->at(0).at("q_proj").b), values(mx::transpose(mx::multiply(loraB, mx::array(2.0f)))));
  // A folder whose import finds no pair has no factors; a configuration that is not JSON passes its error on.
  const fs::path none = peftFolder("peft-none", "{" + base + "}", {});
  EXPECT_EQ(errorText(DecoderAdapter::load(none, 3, mx::float32)), none.string() + ": no factors");
  const fs::path syntax = peftFolder("peft-syntax", "{", good);
  const auto parsed = DecoderAdapter::load(syntax, 3, mx::float32);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_TRUE(std::holds_alternative<platform::JSONReadError>(parsed.error()));
}

TEST(DecoderAdapterFitTest, ChecksEveryShape) {
  const auto layers = [](std::vector<DecoderAdapter::LayerFactors> f) { return f; };
  const auto pairOf = [](int in, int out) { return DecoderAdapter::FactorPair{randn({in, 2}, 1), randn({2, out}, 2)}; };
  struct Case {
    std::string what;
    std::vector<DecoderAdapter::LayerFactors> factors;
    DecoderAdapter::SectionRows rows;
    std::string text;  // "" when it fits
  };
  const std::vector<Case> cases = {
      {"fits", layers({{{"q_proj", pairOf(8, 8)}}, {{"k_proj", pairOf(8, 4)}}, {{"down_proj", pairOf(12, 8)}}}),
       {{SectionToken::context, randn({8}, 3)}}, ""},
      {"layers", layers({{}, {{"q_proj", pairOf(8, 8)}}}), {}, "mod: 2 layers, the decoder has 3"},
      {"row width", layers({{}, {}, {}}), {{SectionToken::boundary, randn({6}, 3)}},
       "mod: section token 151707's row is 6 wide, the decoder's hidden is 8"},
      {"output width", layers({{}, {{"k_proj", pairOf(8, 8)}}, {}}), {},
       "mod: layers.1.k_proj is [8 \u2192 8], not this decoder's (hidden 8)"},
      {"input width", layers({{}, {}, {{"down_proj", pairOf(8, 8)}}}), {},
       "mod: layers.2.down_proj is [8 \u2192 8], not this decoder's (hidden 8)"},
      {"projection", layers({{{"qkv", pairOf(8, 8)}}, {}, {}}), {},
       "mod: layers.0.qkv is [8 \u2192 8], not this decoder's (hidden 8)"},
  };
  for (const Case& c : cases) {
    const DecoderAdapter adapter("mod", c.factors, c.rows, ModBase::vesk());
    const auto fits = adapter.check(kAdapterDecoder);
    EXPECT_EQ(fits ? std::string() : fits.error().description(), c.text) << c.what;
  }
}

TEST(DecoderAdapterFitTest, ReadsSectionsOnlyWithContextAndBoundary) {
  const auto reads = [](std::vector<std::int32_t> tokens) {
    DecoderAdapter::SectionRows rows;
    for (std::int32_t t : tokens) rows.emplace(t, randn({8}, 1));
    return DecoderAdapter("mod", {{{"q_proj", {randn({8, 2}, 1), randn({2, 8}, 2)}}}}, rows, ModBase::vesk()).readsSections();
  };
  EXPECT_TRUE(reads({151706, 151707}));
  EXPECT_TRUE(reads({151705, 151706, 151707}));
  EXPECT_FALSE(reads({151706}));
  EXPECT_FALSE(reads({151705, 151707}));
  EXPECT_FALSE(reads({}));
}

TEST(DecoderAdapterFitTest, EmbedsSectionRows) {
  Qwen3Decoder decoder(kAdapterDecoder);
  decoder.update(
      {{"embed_tokens.weight", mx::astype(randn({static_cast<int>(kAdapterDecoder.vocabSize), 8}, 4), mx::bfloat16)}},
      mx::nn::Verify::shapeMismatch);
  const mx::array context = randn({8}, 5), boundary = randn({8}, 6);
  const DecoderAdapter adapter("mod", {{}, {}, {}}, {{SectionToken::context, context}, {SectionToken::boundary, boundary}},
                               ModBase::vesk());
  const std::vector<std::int32_t> ids = {151644, SectionToken::context, SectionToken::boundary, 198, SectionToken::vocabulary};
  auto embedded = adapter.embedSections(ids, decoder);
  ASSERT_TRUE(embedded.has_value()) << embedded.error().description();
  ASSERT_EQ(embedded->shape(), (mx::Shape{1, 5, 8}));
  EXPECT_EQ(embedded->dtype(), mx::bfloat16);
  const auto row = [&](int p) { return values(mx::slice(*embedded, {0, p, 0}, {1, p + 1, 8})); };
  const auto table = [&](std::int32_t id) { return values(decoder.embed(mx::array({id}, {1, 1}, mx::int32))); };
  EXPECT_EQ(row(0), table(151644));
  EXPECT_EQ(row(1), values(mx::astype(context, mx::bfloat16)));
  EXPECT_EQ(row(2), values(mx::astype(boundary, mx::bfloat16)));
  EXPECT_EQ(row(3), table(198));
  EXPECT_EQ(row(4), table(SectionToken::vocabulary));  // no row of its own: the table's

  // A row of another width is refused, never reshaped.
  const DecoderAdapter narrow("mod", {{}, {}, {}}, {{SectionToken::context, randn({6}, 7)}}, ModBase::vesk());
  const auto refused = narrow.embedSections(ids, decoder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().description(), "mod: section token 151706's row is 6 wide, the decoder's hidden is 8");
}

}  // namespace
}  // namespace tamsel::engine
