// The context model: its file checks, a torch.nn.GRU over the same file as the reference for states
// and normalisers, the mixture with the bigram value and the sentence context of the text.
#include "platform/testing/build_paths.h"
#include "swipe/context_lm.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::swipe {
namespace {

std::shared_ptr<const ContextLM> load(std::vector<std::uint8_t> bytes) {
  auto model = ContextLM::fromData(std::move(bytes));
  if (!model) ADD_FAILURE() << model.error().message;
  return model ? *model : nullptr;
}

void set32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

TEST(ContextLMTest, RandomFileHasTheFormatsSizesAndIsReproducible) {
  const auto two = ContextLM::randomFile(10, 4, 2, 5, 1);
  EXPECT_EQ(two.size(), 3336u);
  EXPECT_EQ(ContextLM::randomFile(10, 4, 1, 5, 1).size(), 2856u);
  EXPECT_EQ(two, ContextLM::randomFile(10, 4, 2, 5, 1));
  EXPECT_NE(two, ContextLM::randomFile(10, 4, 2, 5, 2));
  const auto model = load(two);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->bos(), 8);
  EXPECT_EQ(model->unk(), 9);
  EXPECT_EQ(model->layers(), 2);
  EXPECT_EQ(model->context(), 5);
  EXPECT_EQ(model->byteCount(), 3336u);

  auto longer = two;
  longer.insert(longer.end(), 7, 0xAB);
  EXPECT_TRUE(ContextLM::fromData(longer));
}

TEST(ContextLMTest, AFileWrittenFromTheLayoutAloneLoads) {
  // fuzz/make_seeds.py writes its seeds from the byte layout, independently of randomFile.
  const auto model = ContextLM::contentsOf(platform::testing::sourcePath("fuzz/corpus/swipe_context/one-layer"));
  ASSERT_TRUE(model) << model.error().description();
  EXPECT_EQ((*model)->byteCount(), 2856u);
  EXPECT_EQ((*model)->hidden(), 4);
  const auto state = (*model)->state(std::vector<std::int32_t>{1, 2}, true);
  double total = 0;
  for (int v = 0; v < 10; ++v) total += std::exp(static_cast<double>((*model)->logProb(v, state)));
  EXPECT_NEAR(total, 1.0, 1e-5);
}

TEST(ContextLMTest, HostileHeadersAreRefusedNamingTheField) {
  const auto valid = ContextLM::randomFile(10, 4, 2, 5, 1);
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"32 bytes", [](auto& b) { b.resize(32); }, "not a CLM1 file"},
      {"magic", [](auto& b) { b[3] = '2'; }, "not a CLM1 file"},
      {"dim before size", [](auto& b) { set32(b, 8, 16), b.resize(40); }, "dim 16: only 32 is supported"},
      {"one byte short", [](auto& b) { b.pop_back(); }, "truncated: 3336 > 3335 bytes"},
      {"bos = V", [](auto& b) { set32(b, 24, 10); }, "bos 10: not below vocab 10"},
      {"unk past the signed ids", [](auto& b) { set32(b, 4, 0xFFFFFFFFu), set32(b, 24, 0), set32(b, 28, 0x80000000u); },
       "unk 2147483648: above 2147483647"},
      {"layers 0", [](auto& b) { set32(b, 16, 0); }, "layers 0: at least one layer is needed"},
      {"hidden 0", [](auto& b) { set32(b, 12, 0); }, "hidden 0: at least one unit is needed"},
      {"S overflows", [](auto& b) { set32(b, 12, 0xFFFFFFFFu), set32(b, 16, 0xFFFFFFFFu); },
       "size overflows: vocab 10, hidden 4294967295, layers 4294967295"},
      {"huge vocab", [](auto& b) { set32(b, 4, 0xFFFFFFFFu); }, "truncated: 154618825596 > 3336 bytes"},
  };
  for (const Case& c : cases) {
    auto bytes = valid;
    c.damage(bytes);
    const auto model = ContextLM::fromData(bytes);
    ASSERT_FALSE(model) << c.name;
    EXPECT_EQ(model.error().message, c.message) << c.name;
  }
  platform::testing::TempFolder dir("clm-missing");
  const auto missing = ContextLM::contentsOf(dir.path() / "none.clm");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<platform::FileError>(missing.error().error));
}

TEST(ContextLMTest, StatesAndNormalisersMatchTorchGRU) {
  constexpr int kVocab = 60;
  platform::testing::TempFolder dir("clm-torch");
  const auto bytes = ContextLM::randomFile(kVocab, 16, 2, 4, 7);
  std::ofstream(dir.path() / "model.clm", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto model = ContextLM::contentsOf(dir.path() / "model.clm");
  ASSERT_TRUE(model) << model.error().description();
  const ContextLM& lm = **model;

  // No step, bos only, bos and two words, a window that drops bos, unknown ids.
  const std::vector<std::pair<std::vector<std::int32_t>, bool>> contexts = {
      {{}, false}, {{}, true}, {{3, 4}, true}, {{1, 2, 3, 4, 5}, true}, {{-1, kVocab, 1000, 12}, false}};
  std::ofstream json(dir.path() / "contexts.json");
  json << "[";
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    json << (i ? "," : "") << "[[";
    for (std::size_t w = 0; w < contexts[i].first.size(); ++w) json << (w ? "," : "") << contexts[i].first[w];
    json << "]," << (contexts[i].second ? "true" : "false") << "]";
  }
  json << "]";
  json.close();
  platform::testing::runCommand(std::string(TAMSEL_PYTHON) +
                                " '" + platform::testing::sourcePath("swipe/tests/context_lm_reference.py") + "' '" +
                                (dir.path() / "model.clm").string() + "' '" + (dir.path() / "contexts.json").string() +
                                "' '" + (dir.path() / "out.f32").string() + "'");
  const auto expected = platform::testing::readFloats(dir.path() / "out.f32");
  ASSERT_EQ(expected.size(), contexts.size() * 33);
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    const auto state = lm.state(contexts[i].first, contexts[i].second);
    for (int d = 0; d < 32; ++d) EXPECT_NEAR(state.query[d], expected[i * 33 + d], 1e-4) << i << " " << d;
    EXPECT_NEAR(state.logZ, expected[i * 33 + 32], 1e-4) << i;
    double total = 0;
    for (int v = 0; v < kVocab; ++v) total += std::exp(static_cast<double>(lm.logProb(v, state)));
    EXPECT_NEAR(total, 1.0, 1e-4) << i;
    EXPECT_EQ(lm.logProb(-1, state), lm.logProb(lm.unk(), state));
    EXPECT_EQ(lm.logProb(kVocab + 5, state), lm.logProb(lm.unk(), state));
  }
  // context 4, sentence start and four words: the window is full, no bos.
  const std::vector<std::int32_t> four = {1, 2, 3, 4};
  EXPECT_EQ(lm.state(four, true).query, lm.state(four, false).query);
}

TEST(ContextMixTest, MixesProbabilitiesAndLeavesTheSpecialIds) {
  const auto lm = load(ContextLM::randomFile(20, 8, 1, 3, 3));
  ASSERT_TRUE(lm);
  const std::vector<std::int32_t> words = {4, 5};
  const auto state = lm->state(words, true);
  const float bigram = -6.5f;
  const ContextMix half(lm, state, 0.5f);
  for (const std::int32_t special : {-1, 18, 19, 25}) EXPECT_EQ(half.mix(special, bigram), bigram) << special;
  EXPECT_NEAR(ContextMix(lm, state, 1).mix(7, bigram), lm->logProb(7, state), 1e-5);
  EXPECT_NEAR(ContextMix(lm, state, 0).mix(7, bigram), bigram, 1e-5);
  const double p = std::exp(static_cast<double>(lm->logProb(7, state)));
  EXPECT_NEAR(half.mix(7, bigram), std::log(0.5 * p + 0.5 * std::exp(-6.5)), 1e-5);
  EXPECT_FLOAT_EQ(ContextMix::defaultLambda, 0.7f);
}

TEST(ContextMixTest, SentenceContextOfTheTextBeforeTheCursor) {
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> words;
    bool sentenceStart;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}, true},
      {"", {}, true},
      {"Done. It\u2019s the END", {"it's", "the", "end"}, true},
      {"Well!\n'quoted words", {"quoted", "words"}, true},
      {"a b\r\nc", {"a", "b", "c"}, true},  // CR LF is one character and ends no sentence
      {"Café, naïve-ish", {"café", "naïve", "ish"}, true},
      {"one two three four five six seven eight nine",
       {"two", "three", "four", "five", "six", "seven", "eight", "nine"},
       false},
      {"one two three four five six seven eight",
       {"one", "two", "three", "four", "five", "six", "seven", "eight"},
       false},
  };
  for (const Case& c : cases) {
    const auto context = ContextMix::context(c.text);
    EXPECT_EQ(context.words, c.words) << c.text.value_or("(none)");
    EXPECT_EQ(context.sentenceStart, c.sentenceStart) << c.text.value_or("(none)");
  }
}

}  // namespace
}  // namespace tamsel::swipe
