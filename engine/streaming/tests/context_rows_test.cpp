// Context-row generators (kinds, rows, fixed norm, files), the service's context rows (header,
// compatibility, left context, sessions with one) and on-device fitting of history rows and generators,
// the losses and updates checked step by step against torch (fitting_reference.py).
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/streaming/context_row_generator.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/streaming_session.h"
#include "engine/streaming/tests/tiny_service.h"
#include "engine/streaming/tests/tiny_towers.h"
#include "engine/tests/engine_test_support.h"
#include "mx/kernels/isa.h"
#include "mx/mx.h"
#include "mx/testing/reference_script.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using Kind = ContextRowGenerator::Kind;
using Ids = std::vector<int32_t>;

using testing::randn;

bool same(const mx::array& a, const mx::array& b) {
  return a.shape() == b.shape() && mx::allclose(a, b, 1e-5, 1e-6).item<bool>();
}

std::vector<ContextRowGenerator> freshGenerators(const mx::array& mean, int64_t r) {
  return {ContextRowGenerator::linear(r, mean), ContextRowGenerator::table(r, Ids{9, 5, 9}, mean),
          ContextRowGenerator::mlp(r, mean, 16, 3)};
}

TEST(ContextRowGenerator, FreshGeneratorsEmitTheMeanRowForEveryToken) {
  const mx::array mean = randn({8}, 1), embeddings = randn({2, 8}, 2);
  const Ids tokens{5, 7};
  for (const ContextRowGenerator& g : freshGenerators(mean, 2)) {
    const mx::array rows = g.rows(tokens, [&] { return embeddings; });
    EXPECT_TRUE(same(rows, mx::broadcast_to(mean, {1, 4, 8}))) << ContextRowGenerator::rawValue(g.kind());
    const mx::array normed = g.withFixedNorm(5).rows(tokens, [&] { return embeddings; });
    const mx::array norms = mx::sqrt(mx::sum(mx::square(normed), std::vector<int>{-1}, false));
    EXPECT_TRUE(mx::allclose(norms, mx::full({1, 4}, 5.0f), 1e-5, 1e-5).item<bool>());
    EXPECT_EQ(g.withFixedNorm(5).fixedNorm(), 5.0f);
  }
  // A zero row stays zero under the fixed norm.
  const auto zero = ContextRowGenerator::table(1, Ids{5}, mx::zeros({8}, mx::float32)).withFixedNorm(5);
  EXPECT_TRUE(same(zero.rows(tokens, {}), mx::zeros({1, 2, 8}, mx::float32)));
  EXPECT_EQ(ContextRowGenerator::linear(2, mean).bytes(mx::bfloat16), (8 * 16 + 16) * 2);
}

TEST(ContextRowGenerator, TableRowsFollowTheKnownTokens) {
  const auto fresh = ContextRowGenerator::table(1, Ids{9, 5, 9, 5}, mx::zeros({2}, mx::float32));
  EXPECT_EQ(fresh.weights().at("ids").to_vector<int32_t>(), (Ids{5, 9}));
  EXPECT_EQ(fresh.knownTokens(), 2);
  EXPECT_EQ(ContextRowGenerator::linear(1, mx::zeros({2}, mx::float32)).knownTokens(), std::nullopt);
  const mx::array table = mx::reshape(mx::arange(0.0, 6.0, mx::float32), {3, 2});
  const auto g = fresh.withParameters({table});
  // 9 owns row 2, 7 is unknown (row 0), 5 owns row 1; the embeddings are never asked for.
  const mx::array rows = g.rows(Ids{9, 7, 5}, [] -> mx::array { throw std::logic_error("embedded"); });
  EXPECT_EQ(rows.to_vector<float>(), (std::vector<float>{4, 5, 0, 1, 2, 3}));
}

TEST(ContextRowGenerator, SavedFilesLoadBack) {
  platform::testing::TempFolder folder("generator-files");
  for (const ContextRowGenerator& g : freshGenerators(randn({8}, 3), 2)) {
    const auto file = folder.path() / "g.safetensors";
    const auto normed = g.withFixedNorm(2.5f);
    ASSERT_TRUE(normed.save(file));
    auto loaded = ContextRowGenerator::load(file);
    ASSERT_TRUE(loaded) << description(loaded.error());
    EXPECT_EQ(loaded->kind(), g.kind());
    EXPECT_EQ(loaded->rowsPerToken(), 2);
    EXPECT_EQ(loaded->hidden(), 8);
    EXPECT_EQ(loaded->index(), normed.index());
    ASSERT_EQ(loaded->weights().size(), normed.weights().size());
    for (const auto& [name, value] : normed.weights())
      EXPECT_TRUE(mx::array_equal(loaded->weights().at(name), value).item<bool>()) << name;
  }
  // Any kind code but 0 and 1 reads as the perceptron.
  const auto file = folder.path() / "seven.safetensors";
  auto weights = ContextRowGenerator::mlp(1, mx::zeros({4}, mx::float32), 3, 1).weights();
  std::unordered_map<std::string, mx::array> arrays(weights.begin(), weights.end());
  arrays.insert_or_assign("meta", mx::array({1, 4, 7}, mx::int32));
  mx::save_safetensors(file.string(), arrays);
  EXPECT_EQ(ContextRowGenerator::load(file)->kind(), Kind::mlp);

  EXPECT_EQ(ContextRowGenerator::kind("table"), Kind::table);
  EXPECT_EQ(ContextRowGenerator::kind("Linear"), std::nullopt);
  EXPECT_EQ(ContextRowGenerator::kind(""), std::nullopt);
  EXPECT_EQ(ContextRowsError::failed("m").description(), "row build failed (m)");
  EXPECT_EQ(ContextRowsError::incompatible("m").description(), "incompatible (m)");
}

TEST(ContextRowGenerator, MalformedFilesAreRefusedNamingTheFile) {
  platform::testing::TempFolder folder("generator-malformed");
  const mx::array row = mx::zeros({4}, mx::float32);
  struct Case {
    std::string name;
    std::unordered_map<std::string, mx::array> arrays;
    std::string error;  // after "<file>: "
  };
  const std::string mismatch = "Decoder weights do not match the decoder quantization: ";
  const std::vector<Case> cases{
      {"no-meta", {{"w", mx::zeros({4, 4}, mx::float32)}}, "no context-row generator meta"},
      {"short-meta", {{"meta", mx::array({1, 4}, mx::int32)}}, "no context-row generator meta"},
      {"no-bias", {{"w", mx::zeros({4, 4}, mx::float32)}, {"meta", mx::array({1, 4, 0}, mx::int32)}},
       "the linear context-row generator has no \"b\""},
      {"no-table", {{"ids", mx::array({3}, mx::int32)}, {"meta", mx::array({1, 4, 1}, mx::int32)}},
       "the table context-row generator has no \"table\""},
      {"short-table",
       {{"table", mx::zeros({2, 4}, mx::float32)}, {"ids", mx::array({3, 8, 9}, mx::int32)},
        {"meta", mx::array({1, 4, 1}, mx::int32)}},
       "a context-row table of shape (2,4) for 3 token ids"},
  };
  for (const Case& c : cases) {
    const auto file = folder.path() / (c.name + ".safetensors");
    mx::save_safetensors(file.string(), c.arrays);
    auto loaded = ContextRowGenerator::load(file);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(description(loaded.error()), mismatch + file.string() + ": " + c.error) << c.name;
  }
  const auto garbage = folder.path() / "rows.safetensors";
  std::ofstream(garbage) << "rows";
  auto loaded = ContextRowGenerator::load(garbage);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(std::holds_alternative<TensorLoadError>(loaded.error()));
}

// One service over the tiny towers quantised to 8-bit affine (as packs load them), with the Qwen3
// tokenizer.
class ContextRowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("context-rows");
    const auto vocabulary = testing::qwen3Vocabulary(folder_->path());
    if (!vocabulary) return;
    auto towers = testing::tinyTowers();
    mx::nn::quantize(*towers.decoder, mx::nn::QuantizationSpec{64, 8, "affine"});
    ::testing::internal::CaptureStderr();
    auto service = InferenceService::make(towers, {.vocab = *vocabulary / "vocab.json"}, platform::Clock::monotonic());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(service.has_value()) << description(service.error());
    service_ = service->release();
    service_->makeTracker = [] { return testing::alwaysVoicedTracker(); };
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete folder_;
  }
  void SetUp() override {
    if (!service_) GTEST_SKIP() << "the Qwen3 tokenizer data is not installed (scripts/setup installs it)";
  }
  void TearDown() override {
    if (service_) service_->sessions().clear();
  }

  static Ids encode(std::string_view text) { return service_->encodeText(text).value(); }
  static int32_t hidden() { return static_cast<int32_t>(service_->decoderHiddenSize()); }
  static mx::array meanRow() { return randn({hidden()}, 11, 0.1f); }

  // The decoder's weights as torch reads them (quantised layers dequantised) and its config.
  static void exportDecoder(std::unordered_map<std::string, mx::array>& tensors,
                            std::unordered_map<std::string, std::string>& meta) {
    std::map<std::string, mx::array> params;
    for (const auto& [path, value] : service_->decoderParameters())
      if (!path.starts_with("research_adapters")) params.emplace(path, value);
    for (const auto& [path, value] : params) {
      if (path.ends_with(".scales")) {
        const std::string base = path.substr(0, path.size() - 7);
        tensors["w." + base + ".weight"] = mx::dequantize(params.at(base + ".weight"), value, params.at(base + ".biases"), 64,
                                                          8, "affine", std::nullopt, mx::float32);
      } else if (!path.ends_with(".biases") && !params.contains(path.substr(0, path.size() - 7) + ".scales")) {
        tensors["w." + path] = value;
      }
    }
    const auto& c = service_->decoder->config;
    meta["config"] = "{\"layers\": " + std::to_string(c.nLayers) + ", \"heads\": " + std::to_string(c.nHeads) +
                     ", \"kvHeads\": " + std::to_string(c.nKVHeads) + ", \"headDim\": " + std::to_string(c.headDim) +
                     ", \"eps\": " + std::to_string(c.rmsNormEps) + ", \"theta\": " + std::to_string(c.ropeTheta) + "}";
    // The reference rounds the quantised products' inputs as the kernel path that runs them does.
    meta["kernel_path"] = std::string(mx::kernels::active_path_name());
  }

  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline InferenceService* service_ = nullptr;
};

TEST_F(ContextRowsTest, MultilingualHeaders) {
  EXPECT_EQ(service_->multilangHeader({}).value(), (Ids{11528, 2240, 151704}));
  Ids english{11528};
  for (int32_t id : encode(" English")) english.push_back(id);
  english.push_back(151704);
  EXPECT_EQ(service_->multilangHeader(std::vector{*ASRLanguage::fromRawValue("english")}).value(), english);
  const auto two = service_->multilangHeader(
      std::vector{*ASRLanguage::fromRawValue("english"), *ASRLanguage::fromRawValue("french")});
  Ids both{11528};
  for (int32_t id : encode(" English+French")) both.push_back(id);
  both.push_back(151704);
  EXPECT_EQ(two.value(), both);
}

TEST_F(ContextRowsTest, CompatibilityAndLeftContextRows) {
  const auto narrow = ContextRowGenerator::table(1, Ids{5}, mx::zeros({32}, mx::float32));
  EXPECT_EQ(service_->contextRowsIncompatibility(narrow), "decoder hidden size 64, the generator was trained for 32");
  EXPECT_EQ(service_->leftContext("Dear Sam,", narrow).error().description(),
            "incompatible (decoder hidden size 64, the generator was trained for 32)");
  const auto misfit = ContextRowGenerator(Kind::linear, 2, hidden(),
                                          {{"w", mx::zeros({32, 128}, mx::float32)}, {"b", mx::zeros({128}, mx::float32)}});
  EXPECT_EQ(service_->contextRowsIncompatibility(misfit), "generator weights [32, 128] do not take a 64-wide embedding");
  // A bias of the wrong width passes the check and fails building the rows.
  const auto badBias = ContextRowGenerator(Kind::linear, 2, hidden(),
                                           {{"w", mx::zeros({64, 128}, mx::float32)}, {"b", mx::zeros({3}, mx::float32)}});
  EXPECT_EQ(service_->contextRowsIncompatibility(badBias), std::nullopt);
  const auto failed = service_->leftContext("Dear Sam,", badBias);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ContextRowsError::Kind::failed);

  const auto linear = ContextRowGenerator::linear(2, meanRow());
  EXPECT_EQ(service_->contextRowsIncompatibility(linear), std::nullopt);
  const auto blank = service_->leftContext(" \n ", linear);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->text, " \n ");
  EXPECT_TRUE(blank->rows.empty());
  const auto left = service_->leftContext(" Dear Sam, ", linear);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->text, " Dear Sam, ");
  EXPECT_EQ(left->rows, service_->contextRows("Dear Sam,", linear)->to_vector<float>());
  EXPECT_EQ(left->rows.size(), encode("Dear Sam,").size() * 2 * size_t(hidden()));
}

TEST_F(ContextRowsTest, ASessionWithALeftContextHasItsRowsBeforeTheAudio) {
  // A perceptron whose rows differ per token.
  auto g = ContextRowGenerator::mlp(2, meanRow(), 16, 5);
  g = g.withParameters({g.weights().at("w1"), g.weights().at("b1"), randn({16, 2 * hidden()}, 6, 0.1f), g.weights().at("b2")});
  const LeftContext left = service_->leftContext("Dear Sam,", g).value();
  const int32_t n = static_cast<int32_t>(left.rows.size()) / hidden();
  ASSERT_GT(n, 0);
  std::vector<std::vector<int32_t>> decoded;
  for (int i = 0; i < 2; ++i) {
    auto id = service_->createPrimedSession({.leftContext = left});
    ASSERT_TRUE(id) << description(id.error());
    const auto& lane = service_->streamingSession(*id)->lane0();
    ASSERT_TRUE(lane.prefixEmbeds());
    const mx::array prefix = *lane.prefixEmbeds();
    EXPECT_EQ(prefix.shape(1), 4 + n);
    const mx::array rows = mx::slice(prefix, {0, 4, 0}, {1, 4 + n, hidden()});
    EXPECT_TRUE(same(mx::astype(rows, mx::float32),
                     mx::astype(mx::astype(mx::array(left.rows.begin(), {1, n, hidden()}), prefix.dtype()), mx::float32)));
    ASSERT_TRUE(service_->append(*id, std::vector<float>(16000, 0.0f), 16000));
    ASSERT_TRUE(service_->finish(*id));
    decoded.push_back(service_->rawTokens(*id, 0));
  }
  EXPECT_EQ(decoded[0], decoded[1]);
}

TEST_F(ContextRowsTest, HistoryFittingMatchesTorchStepByStep) {
  const mx::array start = randn({1, 3, hidden()}, 21, 0.5f);
  const mx::array companion = randn({1, 2, hidden()}, 22, 0.5f);
  for (bool withCompanion : {false, true}) {
    std::vector<std::pair<int64_t, float>> reported;
    auto fitted = withCompanion
                      ? service_->fitHistoryRows(start, " so far ", {{companion, " and then "}}, 3, 0.01f,
                                                 [&](int64_t t, float loss) { reported.emplace_back(t, loss); })
                      : service_->fitHistoryRowsNoStop(start, " so far ", 3, 0.01f,
                                                       [&](int64_t t, float loss) { reported.emplace_back(t, loss); });
    ASSERT_TRUE(fitted) << description(fitted.error());
    ASSERT_EQ(fitted->losses.size(), 3u);
    for (size_t i = 0; i < reported.size(); ++i) EXPECT_EQ(reported[i], (std::pair{int64_t(i + 1), fitted->losses[i]}));

    std::unordered_map<std::string, mx::array> tensors{{"fit.start", start}, {"fit.rows", fitted->rows},
                                                       {"fit.losses", mx::array(fitted->losses.begin(), {3})}};
    std::unordered_map<std::string, std::string> meta{{"fit.count", "1"}, {"fit.steps", "3"}, {"fit.lr", "0.01"},
                                                      {"fit.companions", withCompanion ? "1" : "0"}};
    Ids text = encode(withCompanion ? "so far and then" : "so far"), ids{151670, 151645, 198, 151644, 77091, 198, 11528, 6364, 151704};
    ids.insert(ids.end(), text.begin(), text.end());
    if (withCompanion) text.push_back(151645);
    tensors["fit.e0.ids"] = mx::array(ids.begin(), {int32_t(ids.size())}, mx::int32);
    tensors["fit.e0.targets"] = mx::array(text.begin(), {int32_t(text.size())}, mx::int32);
    if (withCompanion) tensors["fit.e0.companion"] = companion;
    meta["fit.e0.first"] = std::to_string(4 + 3 + (withCompanion ? 2 : 0) + 9 - 1);
    exportDecoder(tensors, meta);
    mx::testing::checkWithReferenceScript("engine/streaming/tests/fitting_reference.py", tensors, meta);
  }
}

TEST_F(ContextRowsTest, FittingEdgeCases) {
  const mx::array start = randn({1, 3, hidden()}, 31, 0.5f);
  // Losses fall where the rows can be fitted.
  // Where a solution exists the optimiser finds it.
  const mx::array target = randn({2, 5}, 32);
  auto squared = [&](const std::vector<mx::array>& x) { return mx::mean(mx::square(mx::subtract(x[0], target))); };
  const auto solved = InferenceService::adam(mx::zeros({2, 5}, mx::float32), squared, 300, 0.05f);
  EXPECT_LT(solved.losses.back(), solved.losses.front() * 1e-3f);
  EXPECT_TRUE(mx::allclose(solved.rows, target, 0.0, 0.05).item<bool>());
  // The tiny random decoder reads any rows almost alike, yet each step lowers the loss.
  auto fitted = service_->fitHistoryRowsNoStop(start, "hello there", 8, 0.05f);
  ASSERT_TRUE(fitted);
  for (size_t i = 1; i < fitted->losses.size(); ++i) EXPECT_LT(fitted->losses[i], fitted->losses[i - 1]) << i;
  EXPECT_EQ(service_->fitHistoryRowsNoStop(start, "hello", 0, 0.05f)->losses.size(), 1u);
  const auto empty = service_->fitHistoryRowsNoStop(start, " \n", 3, 0.05f);
  ASSERT_FALSE(empty);
  EXPECT_EQ(description(empty.error()), "an empty history text leaves nothing to fit the rows to");
}

TEST_F(ContextRowsTest, ContextRowTrainingMatchesTorchStepByStep) {
  const Ids header = service_->multilangHeader({}).value();
  std::vector<ContextExample> examples{
      {"alpha beta", "gamma delta", randn({1, 3, hidden()}, 41, 0.5f)},
      {"one two", "three", randn({1, 2, hidden()}, 42, 0.5f)},
      {"red", "red green", randn({1, 2, hidden()}, 43, 0.5f)},
  };
  struct Run {
    ContextRowGenerator generator;
    float penalty;
  };
  auto table = ContextRowGenerator::table(2, encode("alpha beta one two red"), meanRow());
  std::vector<Run> runs{{ContextRowGenerator::mlp(2, meanRow(), 16, 7).withFixedNorm(3), 0.5f},
                        {ContextRowGenerator::linear(1, meanRow()), 0.0f},
                        {table, 2.0f}};
  for (Run& run : runs) {
    const ContextRowGenerator before = run.generator;
    int64_t calls = 0;
    auto losses = service_->trainContextRows(run.generator, examples, header, 4, 0.01f, 99, run.penalty,
                                             [&](int64_t t, float) { EXPECT_EQ(t, ++calls); });
    ASSERT_TRUE(losses) << description(losses.error());
    ASSERT_EQ(losses->size(), 4u);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(run.generator.index(), before.index());
    EXPECT_EQ(run.generator.knownTokens(), before.knownTokens());
    EXPECT_EQ(run.generator.fixedNorm(), before.fixedNorm());

    std::unordered_map<std::string, mx::array> tensors{{"train.losses", mx::array(losses->begin(), {4})},
                                                       {"train.header", mx::array(header.begin(), {3}, mx::int32)}};
    std::unordered_map<std::string, std::string> meta{
        {"train.kind", std::string(ContextRowGenerator::rawValue(before.kind()))}, {"train.r", std::to_string(before.rowsPerToken())},
        {"train.hidden", std::to_string(hidden())}, {"train.count", "3"}, {"train.penalty", std::to_string(run.penalty)},
        {"train.seed", "99"}, {"train.steps", "4"}, {"train.lr", "0.01"}};
    if (before.fixedNorm()) meta["train.norm"] = std::to_string(*before.fixedNorm());
    if (before.weights().contains("ids")) tensors["train.ids"] = before.weights().at("ids");
    const auto start = before.parameters(), trained = run.generator.parameters();
    for (size_t i = 0; i < start.size(); ++i) {
      tensors["train.p" + std::to_string(i)] = start[i];
      tensors["train.out" + std::to_string(i)] = trained[i];
    }
    for (size_t i = 0; i < examples.size(); ++i) {
      const std::string e = "train.e" + std::to_string(i) + ".";
      const Ids context = encode(examples[i].context), text = encode(examples[i].context + " " + examples[i].continuation);
      Ids copy;
      if (run.penalty > 0 && std::equal(context.begin(), context.end(), text.begin())) {
        std::set<int32_t> left(context.begin(), context.end());
        for (size_t k = context.size(); k < text.size(); ++k) left.erase(text[k]);
        copy.assign(left.begin(), left.end());
      }
      tensors[e + "speech"] = examples[i].speech;
      tensors[e + "context"] = mx::array(context.begin(), {int32_t(context.size())}, mx::int32);
      tensors[e + "text"] = mx::array(text.begin(), {int32_t(text.size())}, mx::int32);
      if (!copy.empty()) tensors[e + "copy"] = mx::array(copy.begin(), {int32_t(copy.size())}, mx::int32);
    }
    exportDecoder(tensors, meta);
    mx::testing::checkWithReferenceScript("engine/streaming/tests/fitting_reference.py", tensors, meta);
  }
}

TEST_F(ContextRowsTest, ScoringAndTrainingEdgeCases) {
  const Ids header = service_->multilangHeader({}).value();
  const ContextExample example{"alpha", "beta", randn({1, 2, hidden()}, 51, 0.5f)};
  auto g = ContextRowGenerator::linear(1, meanRow());
  // One example: step 1's loss (before its update) is the example's score with the generator's rows.
  const float scored = service_->contextLoss({example}, header, [&](const ContextExample& e) {
    return std::optional(service_->contextRows(e.context, g).value());
  }).value();
  auto trained = g;
  const auto losses = service_->trainContextRows(trained, {example}, header, 0, 0.01f, 1, 0.0f);
  ASSERT_TRUE(losses);
  ASSERT_EQ(losses->size(), 1u);
  EXPECT_NEAR((*losses)[0], scored, 1e-5f);
  // Scoring without rows is another sequence; two examples are averaged.
  const auto none = [](const ContextExample&) { return std::optional<mx::array>(); };
  const float alone = service_->contextLoss({example}, header, none).value();
  EXPECT_NE(alone, scored);
  EXPECT_NEAR(service_->contextLoss({example, example}, header, none).value(), alone, 1e-5f);
  const auto refused = service_->trainContextRows(trained, {}, header, 3, 0.01f, 1, 0.0f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(description(refused.error()), "context-row training needs at least one example");
}

}  // namespace
}  // namespace tamsel::engine
