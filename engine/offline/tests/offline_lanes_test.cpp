// Parsing, word spans, forced passes, batch transcription and swept generation of the offline
// recogniser, over tiny random towers.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/offline/offline_asr.h"
#include "engine/offline/tests/tiny_offline.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using Adapters = std::vector<std::shared_ptr<const DecoderAdapter>>;
using Stop = ASRDecodeResult::Stop;
constexpr int32_t kLanguage = 11528, kMarker = 151704, kHello = 9707, kWorld = 1879, kPeriod = 13;

class OfflineLanesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("offline-lanes");
    asr_ = new std::shared_ptr<OfflineASR>(testing::tinyOfflineASR(folder_->path() / "vocab"));
    // A timing head for 64-wide decoder states (128-wide word queries) and 64-wide encoder rows, written
    // by the head's torch reference.
    const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/timing/tests/timing_head_reference.py") + " '" + folder_->path().string() +
                                "' 5 1 2 128 64 24 32 32 64 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto head = TimingHead::load(folder_->path() / "head.safetensors");
    ASSERT_TRUE(head) << head.error().description();
    head_ = new std::shared_ptr<const TimingHead>(std::make_shared<const TimingHead>(std::move(*head)));
  }
  static void TearDownTestSuite() {
    delete head_;
    delete asr_;
    delete folder_;
  }
  void TearDown() override {
    asr().timingHead = nullptr;
    asr().prompt = PromptStyle::official;
  }
  static OfflineASR& asr() { return **asr_; }
  static std::shared_ptr<const EncodedAudio> audio(int rows, double seconds, uint64_t seed) {
    return std::make_shared<const EncodedAudio>(
        EncodedAudio{mx::random::normal({rows, 64}, mx::float32, 0, 1, mx::random::key(seed)), seconds});
  }
  static mx::array random(mx::Shape shape, uint64_t seed) {
    return mx::random::normal(shape, mx::float32, 0, 1, mx::random::key(seed));
  }
  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline std::shared_ptr<OfflineASR>* asr_ = nullptr;
  static inline std::shared_ptr<const TimingHead>* head_ = nullptr;
};

TEST_F(OfflineLanesTest, ParsesTheHeaderAndTranscript) {
  const std::vector<int32_t> english{kLanguage, testing::kEnglishToken, kMarker, kHello, kWorld, kPeriod};
  auto result = asr().parse(english, std::nullopt, Stop::eos);
  EXPECT_EQ(result.language, CaptionLanguage::english());
  EXPECT_EQ(result.header, "language English");
  EXPECT_EQ(result.text, "Hello world.");
  EXPECT_EQ(result.tokens, english);
  EXPECT_FALSE(result.wordSpans);

  result = asr().parse({kLanguage, testing::kNoneToken, kMarker, kHello}, std::nullopt, Stop::repetition);
  EXPECT_FALSE(result.language);
  EXPECT_EQ(result.header, "language None");
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(result.stop, Stop::repetition);

  result = asr().parse({kHello, kWorld}, std::nullopt, Stop::maxTokens);
  EXPECT_FALSE(result.language);
  EXPECT_EQ(result.header, "");
  EXPECT_EQ(result.text, "Hello world");

  result = asr().parse({kMarker, kHello}, std::nullopt, Stop::eos);  // an empty header names no language
  EXPECT_FALSE(result.language);
  EXPECT_EQ(result.text, "Hello");

  result = asr().parse({kWorld, kMarker, kHello}, std::nullopt, Stop::eos);  // any name, as written
  EXPECT_EQ(result.language, CaptionLanguage{"world"});

  // A forced language never looks for the marker.
  result = asr().parse(english, CaptionLanguage{"Japanese"}, Stop::eos);
  EXPECT_EQ(result.language, CaptionLanguage{"Japanese"});
  EXPECT_EQ(result.header, "");
  EXPECT_EQ(result.text, "language English Hello world.");
}

TEST_F(OfflineLanesTest, RowTimes) {
  const std::pair<int64_t, double> rows[] = {{0, 0.04}, {12, 0.98}, {13, 1.04}, {25, 1.98}, {26, 2.025}, {27, 2.085}};
  for (const auto& [row, seconds] : rows) EXPECT_DOUBLE_EQ(OfflineASR::rowSeconds(row, 205), seconds) << row;
}

TEST_F(OfflineLanesTest, TranscriptionLanesCapTheirTokens) {
  EXPECT_EQ(asr().transcriptionLane({audio(3, 10.0, 1), std::nullopt, std::nullopt})->second, 152);
  EXPECT_EQ(asr().transcriptionLane({audio(3, 100.0, 1), std::nullopt, std::nullopt})->second, 1024);
  EXPECT_EQ(asr().transcriptionLane({audio(3, 100.0, 1), std::nullopt, 7})->second, 7);
  auto forced = asr().transcriptionLane({audio(3, 1.0, 1), CaptionLanguage::english(), std::nullopt});
  EXPECT_EQ(std::get<std::vector<int32_t>>(forced->first.back().value).back(), kMarker);
  EXPECT_EQ(asr().transcriptionLane({audio(3, 1.0, 1), CaptionLanguage{"Korean"}, std::nullopt}).error().description(),
            "Korean cannot be forced (its name is not one Qwen3 token)");
}

TEST_F(OfflineLanesTest, DecodesABatchInRequestOrderWithWordSpans) {
  asr().timingHead = *head_;
  const std::vector<ASRDecodeRequest> requests{{audio(4, 0.3, 5), CaptionLanguage::english(), 3},
                                               {audio(6, 0.5, 6), std::nullopt, 4}};
  ASRWork work;
  auto results = asr().decode(requests, nullptr, work);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].language, CaptionLanguage::english());  // forced
  EXPECT_EQ((*results)[0].tokens.size(), 3u);
  EXPECT_EQ((*results)[0].stop, Stop::maxTokens);
  EXPECT_EQ((*results)[1].tokens.size(), 4u);
  // Random tokens hardly spell words of the little token map, but the spans are there, possibly empty.
  EXPECT_TRUE((*results)[0].wordSpans && (*results)[1].wordSpans);
  EXPECT_EQ(work.batches, 1);
  EXPECT_EQ(work.prefillRows, 2 * (9 + 4 + 6 + 3));  // lanes × the forced lane's longer prompt

  // One language that cannot be forced fails the whole batch before any work.
  ASRWork untouched;
  auto refused = asr().decode({requests[1], {audio(4, 0.3, 5), CaptionLanguage{"Korean"}, 3}}, Adapters(2), untouched);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MediaCaptionError::unsupportedLanguage("Korean"));
  EXPECT_EQ(untouched, ASRWork{});
  EXPECT_EQ(asr().decode({}, Adapters{}, untouched)->size(), 0u);
  EXPECT_EQ(untouched, ASRWork{});
}

// A capturing state built by hand: one lane with a pad of 2, an official prompt of 9 + 5 audio + 6 rows.
struct HandState {
  DecodeState state{2, std::nullopt, 2 + 9 + 5 + 6, 1};
  HandState(const mx::array& promptHidden, size_t steps, uint64_t seed) {
    state.capture = true;
    state.promptHidden = promptHidden;
    state.pads = {2};
    for (size_t k = 0; k < steps; ++k)
      state.stepHiddens.push_back(mx::random::normal({1, 1, 64}, mx::float32, 0, 1, mx::random::key(seed + k)));
  }
};

TEST_F(OfflineLanesTest, WordSpansTimeTheTranscriptWords) {
  const auto clip = audio(5, 0.35, 30);
  const mx::array promptHidden = random({1, 22, 64}, 31);
  HandState hand(promptHidden, 6, 40);
  const std::vector<int32_t> tokens{kLanguage, testing::kEnglishToken, kMarker, kHello, kWorld, kPeriod};
  const auto spans = asr().wordSpans(**head_, 0, tokens, false, hand.state, *clip);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].word, "hello");
  EXPECT_EQ(spans[1].word, "world");
  for (const auto& span : spans) {
    EXPECT_LE(span.start, span.end);
    EXPECT_LE(span.end, OfflineASR::rowSeconds(4, 35));
  }
  EXPECT_LE(spans[0].end, spans[1].start);

  // Without the step after "world" its end query is missing: the word is dropped.
  HandState shorter(promptHidden, 4, 40);
  EXPECT_EQ(asr().wordSpans(**head_, 0, tokens, false, shorter.state, *clip).size(), 1u);
  // The marker as the last token leaves no transcript; a forced lane starts at once.
  EXPECT_TRUE(asr().wordSpans(**head_, 0, {kLanguage, kMarker}, false, hand.state, *clip).empty());
  EXPECT_EQ(asr().wordSpans(**head_, 0, {kHello, kWorld}, true, hand.state, *clip).size(), 2u);
  // A state without prompt hidden states, or too short for the clip's rows, gives none.
  DecodeState bare(2, std::nullopt, 22, 1);
  EXPECT_TRUE(asr().wordSpans(**head_, 0, tokens, false, bare, *clip).empty());
  EXPECT_TRUE(asr().wordSpans(**head_, 0, tokens, false, hand.state, *audio(40, 3.0, 32)).empty());
  EXPECT_DEATH(asr().wordSpans(**head_, 1, tokens, false, hand.state, *clip), "within the decode state's batch");
}

TEST_F(OfflineLanesTest, NoSystemPromptsReadTheAudioFourRowsAfterThePad) {
  const auto clip = audio(5, 0.35, 50);
  const mx::array official = random({1, 22, 64}, 51);
  // The same rows five positions earlier, as the shorter prefix puts them.
  const mx::array shifted = mx::concatenate({mx::slice(official, {0, 5, 0}, {1, 22, 64}), random({1, 5, 64}, 52)}, 1);
  HandState a(official, 6, 60), b(shifted, 6, 60);
  b.state.promptHidden = mx::concatenate({mx::slice(shifted, {0, 0, 0}, {1, 16, 64}), mx::slice(official, {0, 16, 0}, {1, 22, 64})}, 1);
  const std::vector<int32_t> tokens{kHello, kWorld};
  const auto spansOfficial = asr().wordSpans(**head_, 0, tokens, true, a.state, *clip);
  asr().prompt = PromptStyle::noSystem;
  // The forced first word's start query is the prompt's last row, which both states share.
  const auto spansNoSystem = asr().wordSpans(**head_, 0, tokens, true, b.state, *clip);
  EXPECT_EQ(spansOfficial, spansNoSystem);
  EXPECT_EQ(spansOfficial.size(), 2u);
}

TEST_F(OfflineLanesTest, ForcedPassesScoreTheGreedyTokensAsTheModelsOwn) {
  const ASRDecodeRequest request{audio(4, 0.3, 70), CaptionLanguage::english(), 5};
  ASRWork work;
  auto lane = asr().transcriptionLane(request);
  auto greedy = asr().generateCapturing({lane->first}, {5}, Adapters(1), work);
  const auto& tokens = greedy->first[0].tokens;
  ASSERT_EQ(tokens.size(), 5u);
  auto choices = asr().forcedChoices(request, tokens, nullptr);
  ASSERT_TRUE(choices);
  for (size_t i = 0; i < tokens.size(); ++i) {
    // One causal pass against the stepped one: equal up to float32 rounding of reordered sums; a near
    // tie may pick the other token, whose lead is then within that rounding.
    EXPECT_NEAR((*choices)[i].lead, 0.0f, 1e-5f) << i;
    if ((*choices)[i].lead > 1e-6f) continue;
    EXPECT_EQ((*choices)[i].choice, tokens[i]) << i;
  }
  auto trace = asr().forcedTrace(request, tokens, nullptr);
  ASSERT_TRUE(trace);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *trace) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"final_norm", "input_embeds", "layer.00", "layer.01", "logits"}));
  EXPECT_EQ(trace->at("input_embeds").shape(), (mx::Shape{9 + 4 + 9 + 5, 64}));
  EXPECT_EQ(trace->at("logits").shape(), (mx::Shape{5, 151936}));
  EXPECT_EQ(asr().forcedLogits({audio(4, 0.3, 70), CaptionLanguage{"Korean"}, 5}, tokens, nullptr).error(),
            MediaCaptionError::unsupportedLanguage("Korean"));
}

TEST_F(OfflineLanesTest, SweptGenerationWithOneGreedyCandidateIsGreedyGeneration) {
  const std::vector<Prompt> prompts{asr().speechPrompt(audio(4, 0.3, 80), {}), asr().speechPrompt(audio(2, 0.2, 81), {})};
  ASRWork greedyWork, sweptWork;
  auto greedy = asr().generateCapturing(prompts, {5, 5}, Adapters(2), greedyWork);
  OfflineASR::SweptOptions options{.caps = {5, 5}, .width = 0, .scan = 3, .judgeTokens = 2};
  std::vector<std::vector<int32_t>> seen;
  options.candidates = [&](int64_t, const std::vector<int32_t>& best) {
    seen.push_back(best);
    return best;
  };
  options.choose = [](int64_t, const std::vector<LaneOutput>&) { return int64_t(0); };
  auto swept = asr().generateSwept(prompts, options, sweptWork);
  ASSERT_EQ(swept.size(), 2u);
  for (size_t g = 0; g < 2; ++g) {
    EXPECT_EQ(seen[g].size(), 3u);
    EXPECT_EQ(seen[g].front(), greedy->first[g].tokens.front());
    EXPECT_EQ(swept[g].judged.size(), 1u);  // width 0: the best token only
    EXPECT_EQ(swept[g].judged[0].tokens.size(), 2u);
    EXPECT_EQ(swept[g].pick.tokens, greedy->first[g].tokens);
  }
  EXPECT_EQ(sweptWork.generatedTokens, 10);
  EXPECT_EQ(sweptWork.decodeSteps, 2 + 3);  // the judge's two, then the finish reads the pending third token on
  EXPECT_EQ(sweptWork.batches, 1);
  EXPECT_TRUE(asr().generateSwept({}, options, sweptWork).empty());
  EXPECT_EQ(sweptWork.batches, 1);
}

TEST_F(OfflineLanesTest, SweptGenerationClampsTheJudgeAndDocksOnlyTheFirstChoices) {
  const std::vector<Prompt> prompts{asr().speechPrompt(audio(4, 0.3, 90), {})};
  OfflineASR::SweptOptions options{.caps = {3}, .width = 3, .scan = 5, .judgeTokens = 0};
  options.candidates = [](int64_t, const std::vector<int32_t>& best) { return best; };  // five, cut to three
  std::vector<int64_t> picks{-1, 10};
  for (const int64_t pick : picks) {
    options.choose = [&](int64_t, const std::vector<LaneOutput>& judged) {
      EXPECT_EQ(judged.size(), 3u);
      for (const auto& candidate : judged) {
        EXPECT_TRUE(candidate.tokens.empty());  // judgeTokens 0: nothing run yet
        EXPECT_EQ(candidate.logprob, 0.0f);
      }
      return pick;
    };
    ASRWork work;
    auto swept = asr().generateSwept(prompts, options, work);
    EXPECT_EQ(swept[0].pick.tokens.size(), 3u);
    EXPECT_EQ(work.decodeSteps, 3);
  }
  // The first and third candidates start the picks of −1 and 10.
  std::vector<int32_t> firsts;
  for (const int64_t pick : picks) {
    options.choose = [&](int64_t, const std::vector<LaneOutput>&) { return pick; };
    ASRWork work;
    firsts.push_back(asr().generateSwept(prompts, options, work)[0].pick.tokens.front());
  }
  options.choose = [](int64_t, const std::vector<LaneOutput>&) { return int64_t(0); };
  options.width = 1;
  std::vector<int32_t> best;
  options.candidates = [&](int64_t, const std::vector<int32_t>& ids) {
    best = ids;
    return ids;
  };
  ASRWork work;
  asr().generateSwept(prompts, options, work);
  EXPECT_EQ(firsts, (std::vector<int32_t>{best[0], best[2]}));
  const auto undocked = best;

  // Docking the best token with dockNats 0 changes nothing; with 50 nats it leaves the first choice.
  options.docked = std::vector<std::vector<int32_t>>{{undocked[0]}};
  options.dockNats = 0;
  asr().generateSwept(prompts, options, work);
  EXPECT_EQ(best, undocked);
  options.dockNats = 50;
  asr().generateSwept(prompts, options, work);
  EXPECT_EQ(best.front(), undocked[1]);
  EXPECT_EQ(std::count(best.begin(), best.end(), undocked[0]), 0);
}

}  // namespace
}  // namespace tamsel::engine
