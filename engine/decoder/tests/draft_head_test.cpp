#include "engine/decoder/draft_head.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/tests/engine_test_support.h"
#include "mx/testing/reference_script.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using Arrays = std::unordered_map<std::string, mx::array>;

constexpr int kWidth = 64, kInner = 128, kTokens = 300, kVocab = 40;
const char* const kSource = "heads/tiny.safetensors";

using testing::maxAbsDifference;
using testing::randn;

// A decoder that is only its embedding: no layers, random rows.
std::shared_ptr<Qwen3Decoder> tinyDecoder(int width = kWidth) {
  auto d = std::make_shared<Qwen3Decoder>(Qwen3DecoderConfig{width, 0, 1, 1, 64, 128, kTokens, 1e-6f, 10000.0f, true});
  d->update({{"embed_tokens.weight", randn({kTokens, width}, 1)}}, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch);
  return d;
}

// 40 distinct ids spread over the decoder's 300, not in ascending order.
mx::array vocabIds() {
  std::vector<int32_t> ids;
  for (int i = 0; i < kVocab; ++i) ids.push_back((7 * i + 3) % kTokens);
  return mx::array(ids.begin(), {kVocab}, mx::int32);
}

void addStep(Arrays& arrays, const std::string& prefix, uint64_t seed, int inner = kInner) {
  arrays.insert_or_assign(prefix + "fc1.weight", randn({inner, 2 * kWidth}, seed, 1.0f / 11.3f));
  arrays.insert_or_assign(prefix + "fc2.weight", randn({kWidth, inner}, seed + 1, 1.0f / 11.3f));
  arrays.insert_or_assign(prefix + "norm.weight", randn({kWidth}, seed + 2, 0.2f) + 1.0f);
}

Arrays headArrays(bool chain) {
  Arrays arrays{{"vocab", vocabIds()}};
  addStep(arrays, "", 10);
  if (chain) addStep(arrays, "chain.", 20);
  return arrays;
}

std::shared_ptr<DraftHead> head(const Arrays& arrays, std::optional<int> bits = std::nullopt) {
  auto made = DraftHead::make(arrays, kSource, bits);
  if (!made) {
    ADD_FAILURE() << made.error().description();
  }
  return made.value_or(nullptr);
}

// Hidden states for a batch of 2 × 3 positions and the tokens chosen there.
mx::array hiddenStates() { return randn({2, 3, kWidth}, 5); }
mx::array chosenTokens() { return mx::array({4, 250, 17, 17, 99, 0}, {2, 3}, mx::int32); }

// Guesses at depth 1 and 4 for the batch, with and without a chain step, against torch's recurrence.
TEST(DraftHeadTest, MatchesTorchReference) {
  const auto decoder = tinyDecoder();
  for (bool chain : {false, true}) {
    const Arrays arrays = headArrays(chain);
    auto h = head(arrays);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->chain.has_value(), chain);
    Arrays file(arrays);
    file.emplace("embedding", decoder->embedTokens()->weight());
    file.emplace("hidden", hiddenStates());
    file.emplace("tokens", chosenTokens());
    for (int depth : {1, 4}) {
      auto guesses = h->draft(hiddenStates(), chosenTokens(), *decoder, depth);
      ASSERT_TRUE(guesses) << guesses.error().description();
      EXPECT_EQ(guesses->shape(), (mx::Shape{2, 3, depth}));
      EXPECT_EQ(guesses->dtype(), mx::int32);
      file.emplace("guesses." + std::to_string(depth), *guesses);
    }
    mx::testing::checkWithReferenceScript("engine/decoder/tests/draft_head_reference.py", file, {{"eps", "1e-6"}});
  }
}

// The table is made by the first draft and kept: the dense lookup of vocab, or the quantized
// embedding's own rows (in its layout) when the head has bits.
TEST(DraftHeadTest, TableFromTheDecoderEmbedding) {
  auto dense = tinyDecoder();
  auto h = head(headArrays(false));
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->table());
  ASSERT_TRUE(h->draft(hiddenStates(), chosenTokens(), *dense, 1));
  ASSERT_TRUE(h->table());
  EXPECT_FALSE(h->table()->quantized());
  EXPECT_TRUE(mx::array_equal(h->table()->weight, dense->embed(vocabIds())).item<bool>());
  const auto id = h->table()->weight.id();
  ASSERT_TRUE(h->draft(hiddenStates(), chosenTokens(), *dense, 2));
  EXPECT_EQ(h->table()->weight.id(), id);

  struct Case {
    mx::nn::QuantizationSpec embedding;
    float tolerance;  // of the scores, which the two tables must give alike
  };
  for (const Case& c : {Case{{64, 4, "affine"}, 1e-4f}, Case{{32, 8, "affine"}, 1e-4f}, Case{{32, 4, "mxfp4"}, 5e-2f}}) {
    SCOPED_TRACE(c.embedding.mode + " " + std::to_string(c.embedding.bits));
    auto decoder = tinyDecoder();
    mx::nn::quantize(*decoder, c.embedding);
    const auto embedding = std::dynamic_pointer_cast<mx::nn::QuantizedEmbedding>(decoder->embedTokens());
    ASSERT_TRUE(embedding);

    auto unquantized = head(headArrays(false));
    auto quantized = head(headArrays(false), 8);
    ASSERT_TRUE(unquantized && quantized);
    ASSERT_TRUE(unquantized->draft(hiddenStates(), chosenTokens(), *decoder, 1));
    ASSERT_TRUE(quantized->draft(hiddenStates(), chosenTokens(), *decoder, 1));

    const DraftHead::Projection& lookup = *unquantized->table();
    EXPECT_FALSE(lookup.quantized());
    EXPECT_TRUE(mx::array_equal(lookup.weight, decoder->embed(vocabIds())).item<bool>());

    const DraftHead::Projection& rows = *quantized->table();
    ASSERT_TRUE(rows.quantized());
    EXPECT_EQ(rows.groupSize, c.embedding.group_size);
    EXPECT_EQ(rows.bits, c.embedding.bits);
    EXPECT_EQ(rows.mode, c.embedding.mode);
    EXPECT_TRUE(mx::array_equal(rows.weight, mx::take(embedding->weight(), vocabIds(), 0)).item<bool>());
    EXPECT_TRUE(mx::array_equal(*rows.scales, mx::take(embedding->scales(), vocabIds(), 0)).item<bool>());
    EXPECT_EQ(rows.biases.has_value(), embedding->biases() != nullptr);
    // Both tables hold the same matrix, so they score alike; mx's vector paths multiply 8-bit affine codes
    // with x quantised, which may move a score by quantisedInputSlack more.
    float slack = 0;
    if (c.embedding.mode == "affine" && c.embedding.bits == 8)
      slack = testing::quantisedInputSlack(hiddenStates(), lookup.weight, c.embedding.group_size);
    EXPECT_LE(maxAbsDifference(rows(hiddenStates()), lookup(hiddenStates())), c.tolerance + slack);
  }
}

// A quantized projection stays within the affine format's error: each weight is off by at most its
// group's scale (the codes keep zero or the group's edge exact, which can cost up to a whole step), so
// |Δy_j| ≤ Σ_g |scale_jg| · Σ_{i∈g} |x_i|.
TEST(DraftHeadTest, QuantizedHeadWithinTheFormatError) {
  const Arrays arrays = headArrays(true);
  auto dense = head(arrays);
  auto decoder = tinyDecoder();
  ASSERT_TRUE(dense);
  for (int bits : {8, 4}) {
    SCOPED_TRACE(bits);
    auto q = head(arrays, bits);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->bits, bits);
    for (const auto& [step, plain] : {std::pair{&q->first, &dense->first}, std::pair{&*q->chain, &*dense->chain}}) {
      EXPECT_TRUE(mx::array_equal(step->norm, plain->norm).item<bool>());
      for (const auto& [projection, matrix] :
           {std::pair{&step->fc1, &plain->fc1.weight}, std::pair{&step->fc2, &plain->fc2.weight}}) {
        ASSERT_TRUE(projection->quantized());
        EXPECT_EQ(projection->groupSize, 64);
        EXPECT_EQ(projection->bits, bits);
        const int in = matrix->shape(1), groups = in / 64;
        const mx::array x = randn({5, in}, 30 + bits);
        const mx::array grouped = mx::sum(mx::reshape(mx::abs(x), {5, groups, 64}), -1);
        const mx::array bound = mx::matmul(grouped, mx::transpose(mx::abs(*projection->scales))) + 1e-4f;
        const mx::array error = mx::abs((*projection)(x) - mx::matmul(x, mx::transpose(*matrix)));
        EXPECT_TRUE(mx::all(mx::less_equal(error, bound)).item<bool>())
            << maxAbsDifference(error, mx::zeros_like(error));
      }
    }
    auto guesses = q->draft(hiddenStates(), chosenTokens(), *decoder, 4);
    ASSERT_TRUE(guesses);
    const std::vector<int32_t> ids = vocabIds().to_vector<int32_t>();
    const std::set<int32_t> members(ids.begin(), ids.end());
    for (int32_t id : guesses->to_vector<int32_t>()) EXPECT_TRUE(members.contains(id)) << id;
  }
}

// Arrays that are absent, of the wrong type or shape are refused when the head is made, dense or quantized.
TEST(DraftHeadTest, RefusesMissingAndMalformedArrays) {
  struct Case {
    std::string what;
    std::function<void(Arrays&)> change;
    std::string description;  // after "draft head heads/tiny.safetensors"
  };
  const std::string lacks = " lacks fc1/fc2/norm/vocab";
  const std::vector<Case> cases = {
      {"no fc1", [](Arrays& a) { a.erase("fc1.weight"); }, lacks},
      {"no fc2", [](Arrays& a) { a.erase("fc2.weight"); }, lacks},
      {"no norm", [](Arrays& a) { a.erase("norm.weight"); }, lacks},
      {"no vocab", [](Arrays& a) { a.erase("vocab"); }, lacks},
      {"only chain", [](Arrays& a) { a.erase("fc1.weight"); addStep(a, "chain.", 20); }, lacks},
      {"float vocab", [](Arrays& a) { a["vocab"] = mx::astype(vocabIds(), mx::float32); },
       ": vocab is float32 [40], not integer ids [V]"},
      {"bool vocab", [](Arrays& a) { a["vocab"] = mx::zeros({2}, mx::bool_); }, ": vocab is bool [2], not integer ids [V]"},
      {"2-D vocab", [](Arrays& a) { a["vocab"] = mx::reshape(vocabIds(), {4, 10}); },
       ": vocab is int32 [4, 10], not integer ids [V]"},
      {"empty vocab", [](Arrays& a) { a["vocab"] = mx::zeros({0}, mx::int32); }, ": vocab is int32 [0], not integer ids [V]"},
      {"negative id", [](Arrays& a) { a["vocab"] = mx::array({3, -1, 5}, mx::int32); },
       ": vocab holds the negative id -1"},
      {"huge id", [](Arrays& a) { a["vocab"] = mx::array({3u, 3000000000u}, mx::uint32); },
       ": vocab holds the id 3000000000, beyond 32-bit ids"},
      {"fc1 not 2H wide", [](Arrays& a) { a["fc1.weight"] = randn({kInner, kWidth}, 3); },
       ": fc1.weight is float32 [128, 64], not [inner, 128]"},
      {"integer fc1", [](Arrays& a) { a["fc1.weight"] = mx::zeros({kInner, 2 * kWidth}, mx::int32); },
       ": fc1.weight is int32 [128, 128], not floating"},
      {"fc2 not inner wide", [](Arrays& a) { a["fc2.weight"] = randn({kWidth, kInner + 1}, 3); },
       ": fc2.weight is float32 [64, 129], not [64, 128]"},
      {"2-D norm", [](Arrays& a) { a["norm.weight"] = mx::ones({kWidth, 1}); },
       ": norm.weight is float32 [64, 1], not [H]"},
      {"chain of another width", [](Arrays& a) { addStep(a, "chain.", 20); a["chain.norm.weight"] = mx::ones({kWidth + 1}); },
       ": chain.norm.weight is float32 [65], not [64]"},
  };
  for (std::optional<int> bits : {std::optional<int>{}, std::optional<int>{4}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (bits ? " (4 bits)" : ""));
      Arrays arrays = headArrays(false);
      c.change(arrays);
      auto made = DraftHead::make(arrays, kSource, bits);
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().kind, c.description == lacks ? DraftHeadError::Kind::missingTensor
                                                          : DraftHeadError::Kind::invalidTensor);
      EXPECT_EQ(made.error().description(), std::string("draft head ") + kSource + c.description);
    }
  }
  // An inner width of 96 is fine dense but does not split into groups of 64.
  Arrays narrow = headArrays(false);
  addStep(narrow, "", 10, 96);
  EXPECT_TRUE(DraftHead::make(narrow, kSource, std::nullopt));
  auto refused = DraftHead::make(narrow, kSource, 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(), std::string("draft head ") + kSource +
                                               ": fc2.weight is float32 [64, 96]: its width is not a multiple of the "
                                               "quantization group 64");
}

// What only the decoder can tell is refused at the first draft, which then builds no table.
TEST(DraftHeadTest, RefusesADecoderItDoesNotFit) {
  struct Case {
    std::string what;
    std::shared_ptr<Qwen3Decoder> decoder;
    std::function<void(Arrays&)> change;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"id past the vocabulary", tinyDecoder(), [](Arrays& a) { a["vocab"] = mx::array({3, kTokens}, mx::int32); },
       ": vocab holds the id 300, outside the decoder's 300 tokens"},
      {"other width", tinyDecoder(2 * kWidth), [](Arrays&) {}, ": its width 64 is not the decoder's hidden size 128"},
  };
  for (std::optional<int> bits : {std::optional<int>{}, std::optional<int>{4}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (bits ? " (4 bits)" : ""));
      Arrays arrays = headArrays(false);
      c.change(arrays);
      auto h = head(arrays, bits);
      ASSERT_TRUE(h);
      for (int attempt = 0; attempt < 2; ++attempt) {
        auto guesses = h->draft(hiddenStates(), chosenTokens(), *c.decoder, 2);
        ASSERT_FALSE(guesses);
        EXPECT_EQ(guesses.error().kind, DraftHeadError::Kind::invalidTensor);
        EXPECT_EQ(guesses.error().description(), std::string("draft head ") + kSource + c.description);
        EXPECT_FALSE(h->table());
      }
    }
  }
}

// A head file loads into the same head; the source in errors is the file's path, and the array
// layer's load errors come through with their text unchanged.
TEST(DraftHeadTest, LoadsAFile) {
  platform::testing::TempFolder folder("draft-head");
  const auto decoder = tinyDecoder();
  const Arrays arrays = headArrays(true);
  const std::string path = (folder.path() / "head.safetensors").string();
  mx::save_safetensors(path, arrays);
  auto loaded = DraftHead::load(path, std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().description();
  EXPECT_TRUE((*loaded)->chain);
  EXPECT_TRUE(mx::array_equal(*(*loaded)->draft(hiddenStates(), chosenTokens(), *decoder, 3),
                              *head(arrays)->draft(hiddenStates(), chosenTokens(), *decoder, 3))
                  .item<bool>());

  Arrays noVocab(arrays);
  noVocab.erase("vocab");
  const std::string partial = (folder.path() / "partial.safetensors").string();
  mx::save_safetensors(partial, noVocab);
  auto missing = DraftHead::load(partial, 8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), "draft head " + partial + " lacks fc1/fc2/norm/vocab");

  const std::string garbage = (folder.path() / "garbage.safetensors").string();
  std::ofstream(garbage) << "not a safetensors file";
  for (const std::string& unreadable : {garbage, (folder.path() / "absent.safetensors").string()}) {
    std::string expected;
    try {
      mx::load_safetensors(unreadable);
    } catch (const mx::Error& error) {
      expected = error.description();
    }
    ASSERT_FALSE(expected.empty());
    auto refused = DraftHead::load(unreadable, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DraftHeadError::Kind::read);
    EXPECT_EQ(refused.error().description(), expected);
  }
}

}  // namespace
}  // namespace tamsel::engine
