// The pulse loop on a tiny random decoder: pulses with replaced rows, rewinds, tail verification and
// replay checked against a torch causal forward over the lane's logical rows (plain and fused prefill, a
// wrapping audio ring that evicts text), the loop's small rules and guards, and the lanes of a session
// pulsing together through batched forwards (against lone forwards and a torch batch of two).
#include "engine/streaming/pulse_loop.h"
#include "engine/streaming/streaming_session.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numeric>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/decoder/tests/random_decoder.h"
#include "engine/diagnostics/numerics_dump.h"
#include "engine/model/decoder_quantization.h"
#include "engine/streaming/tests/pulse_decoder.h"
#include "engine/tests/engine_test_support.h"
#include "mx/testing/reference_script.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using testing::kBridge;
using testing::kPulseDecoder;
using testing::kTask;

using testing::randn;

std::shared_ptr<Qwen3Decoder> randomDecoder() { return testing::randomDecoder(kPulseDecoder, 300); }

mx::array rows(const mx::array& a, int64_t first, int64_t end) {
  return mx::slice(a, {0, int32_t(first), 0}, {1, int32_t(end), a.shape(2)});
}

mx::array embedIDs(Qwen3Decoder& d, const std::vector<int32_t>& ids) {
  return d.embed(mx::array(ids.begin(), {1, int32_t(ids.size())}, mx::int32));
}

// One pulse for torch: the lane's rows in logical order (prefix, resident audio, bridge, task prefix,
// visible text), the rows that chose this pulse's tokens, the final row, and the choices, as "caseN.…".
void addTorchCase(std::unordered_map<std::string, mx::array>& tensors, const std::string& name, Qwen3Decoder& d,
                  const mx::array& prefix, const PulseLoop& loop, const RingKVCache& cache, const PulseResult& result) {
  const auto& committed = loop.committedTokens();
  const int64_t first = cache.textFirstLive;
  const std::vector<int32_t> visible(committed.begin() + first, committed.end());
  std::vector<mx::array> parts{prefix, *loop.liveAudioHiddens(), embedIDs(d, loop.bridgeTokens()),
                               embedIDs(d, loop.taskPrefixTokens())};
  if (!visible.empty()) parts.push_back(embedIDs(d, visible));
  const mx::array inputs = mx::concatenate(parts, 1);
  const int64_t P = inputs.shape(1) - int64_t(visible.size());  // row of the first visible token
  std::vector<int32_t> rowList, choiceRows, choices;
  std::vector<mx::array> got;
  for (size_t k = 0; k < result.tokens.size(); ++k) {
    const int64_t index = result.textFirstLive + result.keptTokens + int64_t(k);
    ASSERT_GE(index, first);
    rowList.push_back(int32_t(P + index - first - 1));
    got.push_back(mx::reshape(result.hiddens[k], {1, static_cast<int>(kPulseDecoder.hiddenSize)}));
    choiceRows.push_back(rowList.back());
    choices.push_back(result.tokens[k]);
  }
  if (result.finalHidden) {
    rowList.push_back(int32_t(inputs.shape(1) - 1));
    got.push_back(mx::reshape(*result.finalHidden, {1, static_cast<int>(kPulseDecoder.hiddenSize)}));
  }
  tensors.emplace(name + "inputs", inputs);
  tensors.emplace(name + "rows", mx::array(rowList.begin(), {int32_t(rowList.size())}, mx::int32));
  tensors.emplace(name + "got", mx::concatenate(got, 0));
  tensors.emplace(name + "choiceRows", mx::array(choiceRows.begin(), {int32_t(choiceRows.size())}, mx::int32));
  tensors.emplace(name + "choices", mx::array(choices.begin(), {int32_t(choices.size())}, mx::int32));
}

// Every resident audio row re-written each pulse and every kept token re-fed, so each pulse writes all
// live rows in logical order after its rewind: the ring's forwards then equal the causal forward. The drain
// rounds after the last pulse replay the live tail and decode on over the same rows.
// The check of the rewound rows hands the decision the logits it computed for the seed row, which
// holds only while the head computes each row of a call as it would that row alone: float32 weights and
// the 8-bit head, at every row count up to kSharedHeadRows, every row bit for bit.
TEST(PulseLoopTest, TheHeadGivesEachRowOfASharedCallTheLogitsOfThatRowAlone) {
  for (const bool quantized : {false, true}) {
    SCOPED_TRACE(quantized ? "8-bit head" : "float32 head");
    auto d = randomDecoder();
    if (quantized) DecoderQuantization::shipping.apply(*d);
    const mx::array hidden = randn({1, int32_t(PulseLoop::kSharedHeadRows), 256}, 77);
    for (const int64_t n : {int64_t(2), int64_t(5), int64_t(12), PulseLoop::kSharedHeadRows}) {
      const std::vector<float> together = mx::astype(d->lmHead(rows(hidden, 0, n)), mx::float32).to_vector<float>();
      for (int64_t i = 0; i < n; ++i) {
        const std::vector<float> alone = mx::astype(d->lmHead(rows(hidden, i, i + 1)), mx::float32).to_vector<float>();
        ASSERT_TRUE(std::equal(alone.begin(), alone.end(), together.begin() + i * int64_t(alone.size())))
            << "row " << i << " of " << n;
      }
    }
  }
}

TEST(PulseLoopTest, RewoundPulsesEqualTheCausalForwardOverTheLogicalRows) {
  auto d = randomDecoder();
  struct Case {
    int64_t audioSlots;
    bool fused;
  };
  std::unordered_map<std::string, mx::array> tensors;
  int cases = 0;
  for (const auto& [path, value] : d->flattened_parameters())
    if (!path.starts_with("research")) tensors.emplace(path, value);
  for (const Case c : {Case{40, false}, Case{40, true}, Case{12, false}}) {
    SCOPED_TRACE("audio slots " + std::to_string(c.audioSlots) + (c.fused ? ", fused" : ""));
    auto cache = std::make_shared<RingKVCache>(RingLayout(3, c.audioSlots, 2, 1, 24), kPulseDecoder.nLayers, kPulseDecoder.nKVHeads,
                                               kPulseDecoder.headDim, 1, mx::float32);
    PulseLoop loop;
    loop.eosTokenID = 511;
    loop.rewindDepth = 3;
    loop.textReplayDepth = 64;
    loop.maxTokensPerPulse = 5;
    loop.verifyTail = true;
    loop.fusePrefill = c.fused;
    const mx::array prefix = randn({1, 3, 256}, 9);
    loop.initializeScaffold(prefix, kBridge, kTask, *d, *cache);
    // (new rows, replaced rows); the third pulse re-hands its last four rows unchanged.
    const std::vector<std::pair<int64_t, int64_t>> pulses{{8, 0}, {8, 3}, {0, 4}, {7, 2}, {10, 0}};
    int64_t verified = 0;
    for (size_t p = 0; p < pulses.size(); ++p) {
      SCOPED_TRACE("pulse " + std::to_string(p));
      const auto [fresh, replace] = pulses[p];
      mx::array handed = randn({1, int32_t(fresh + replace), 256}, 50 + p);
      if (p == 2) {
        const mx::array resident = *loop.liveAudioHiddens();
        handed = rows(resident, resident.shape(1) - replace, resident.shape(1));
      }
      const PulseResult result = loop.pulse(handed, replace, d, cache);
      EXPECT_EQ(result.pulseIndex, int64_t(p));
      EXPECT_EQ(loop.committedTokens().size(), loop.tokenPulseStamps().size());
      if (p == 2) {
        // The same audio again: verification confirms the whole rewound tail.
        EXPECT_GT(result.rewindDepth, 0);
        EXPECT_EQ(loop.lastPulseWork().keptTokens, result.rewindDepth);
      }
      verified += loop.lastPulseWork().keptTokens;
      addTorchCase(tensors, "case" + std::to_string(cases++) + ".", *d, prefix, loop, *cache, result);
    }
    EXPECT_EQ(loop.verifiedTokens(), verified);
    // The drain runs on from the committed text, round by round, on the same rows.
    for (int round = 0; round < 3; ++round) {
      const std::vector<PulseResult> drained = loop.drain(*d, *cache, 1);
      ASSERT_EQ(drained.size(), 1u);
      ASSERT_EQ(loop.lastDrainRounds().size(), 1u);
      const DrainRound& r = loop.lastDrainRounds()[0];
      EXPECT_EQ(r.generatedTokens, int64_t(drained[0].tokens.size()));
      EXPECT_LE(r.generatedTokens, r.maxGeneration);
      EXPECT_EQ(r.maxGeneration, std::min<int64_t>(r.freeTextSlots, 5));
      EXPECT_EQ(r.stop, r.generatedTokens < r.maxGeneration ? PulseStop::eos
                        : r.freeTextSlots > 5                  ? PulseStop::burst
                                                               : PulseStop::capacity);
      for (size_t k = 0; k < drained[0].tokens.size(); ++k)
        EXPECT_EQ(loop.tokenPulseStamps()[size_t(drained[0].textFirstLive + drained[0].keptTokens) + k], r.pulseIndex);
      if (drained[0].tokens.empty()) break;
      addTorchCase(tensors, "case" + std::to_string(cases++) + ".", *d, prefix, loop, *cache, drained[0]);
    }
    if (c.audioSlots == 12) {
      EXPECT_GT(loop.textFirstLive(*cache), 0) << "the wrapped ring evicts early text";
    }
  }
  mx::testing::checkWithReferenceScript(
      "engine/streaming/tests/pulse_loop_reference.py", tensors,
      {{"layers", "2"}, {"heads", "4"}, {"kv_heads", "2"}, {"eps", "1e-6"}, {"theta", "10000"}});
}

TEST(PulseLoopTest, RepetitionDetectors) {
  struct Case {
    std::vector<int32_t> tokens;
    bool strict, relaxed;
  };
  const std::vector<Case> cases{
      {{7, 7, 7}, false, false},          {{5, 7, 7, 7}, true, false},
      {{1, 2, 1, 2}, true, false},        {{2, 1, 2, 1, 3}, false, false},
      {{4, 4, 4, 4}, true, true},         {{1, 2, 1, 2, 1, 2}, true, true},
      {{1, 2, 3, 1, 2, 3}, false, false}, {{1, 2, 3, 1, 2, 3, 1, 2, 3}, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PulseLoop::detectRepetition(c.tokens), c.strict) << ::testing::PrintToString(c.tokens);
    EXPECT_EQ(PulseLoop::detectLoop(c.tokens), c.relaxed) << ::testing::PrintToString(c.tokens);
  }
}

TEST(PulseLoopTest, StopNamesAndDrainRoundJSON) {
  for (const char* name : {"eos", "livePeriod", "repetition", "capacity", "burst", "rate", "line", "abandoned"})
    EXPECT_EQ(rawValue(*pulseStopNamed(name)), name);
  for (const char* name : {"", "EOS", "end", "burst "}) EXPECT_FALSE(pulseStopNamed(name)) << name;
  const auto withBudget = nlohmann::json::parse(DrainRound{1, 2, 3, 4, 5, PulseStop::rate}.json());
  EXPECT_EQ(withBudget, nlohmann::json::parse(R"({"pulseIndex":1,"generatedTokens":2,"maxGeneration":3,
      "freeTextSlots":4,"rateBudget":5,"stop":"rate"})"));
  EXPECT_FALSE(nlohmann::json::parse(DrainRound{}.json()).contains("rateBudget"));
}

// A pulse that stops at the end token confirms its text; commit(through:) only takes what is committed
// and never moves back; reset keeps the settings.
TEST(PulseLoopTest, EndTokenCommitAndReset) {
  auto d = randomDecoder();
  auto cache = std::make_shared<RingKVCache>(RingLayout(3, 20, 2, 1, 24), kPulseDecoder.nLayers, kPulseDecoder.nKVHeads, kPulseDecoder.headDim,
                                             1, mx::float32);
  PulseLoop loop;
  loop.maxTokensPerPulse = 6;
  loop.initializeScaffold(randn({1, 3, 256}, 1), kBridge, kTask, *d, *cache);
  // Learn what the first pulse decides, then make its first token not seen before the end token.
  const mx::array audio = randn({1, 6, 256}, 2);
  const std::vector<int32_t> free = loop.pulse(audio, 0, d, cache).tokens;
  ASSERT_EQ(free.size(), 6u);
  EXPECT_EQ(loop.lastPulseWork().stop, PulseStop::burst);
  size_t k = 1;
  while (k < free.size() && std::find(free.begin(), free.begin() + k, free[k]) != free.begin() + k) ++k;
  ASSERT_LT(k, free.size());
  loop.reset();
  cache->reset();
  loop.eosTokenID = free[k];
  loop.initializeScaffold(randn({1, 3, 256}, 1), kBridge, kTask, *d, *cache);
  const PulseResult result = loop.pulse(audio, 0, d, cache);
  EXPECT_EQ(result.stop, PulseStop::eos);
  EXPECT_EQ(result.tokens, std::vector<int32_t>(free.begin(), free.begin() + k));
  EXPECT_EQ(loop.confirmedTokens(), int64_t(k));
  EXPECT_EQ(loop.confirmedAudioRows(), 6);
  EXPECT_EQ(loop.pulsesEnded(), 2);
  loop.commit(10);
  EXPECT_EQ(loop.commitEnd(), int64_t(k));
  loop.commit(0);
  EXPECT_EQ(loop.commitEnd(), int64_t(k));
  loop.reset();
  EXPECT_EQ(loop.eosTokenID, free[k]);
  EXPECT_EQ(loop.pulseIndex(), 0);
  EXPECT_EQ(loop.textWriteHigh(), -1);
  EXPECT_EQ(loop.recentTextRows(), std::vector<int64_t>{6});
}

}  // namespace
}  // namespace tamsel::engine

namespace tamsel::engine {
namespace {

// The same pulses with guesses from a text draft, the draft head or Jacobi iteration: guesses only change
// how many forwards decode the text, never the text.
TEST(PulseLoopTest, GuessesChangeTheForwardsNeverTheTokens) {
  auto d = randomDecoder();
  const mx::array prefix = randn({1, 3, 256}, 9);
  const std::vector<std::pair<int64_t, int64_t>> pulses{{8, 0}, {8, 3}, {7, 2}, {10, 0}};
  struct Run {
    std::vector<std::vector<int32_t>> tokens;  // committed after each pulse
    int64_t forwards = 0, proposed = 0, accepted = 0, events = 0;
  };
  auto run = [&](auto configure) {
    auto cache = std::make_shared<RingKVCache>(RingLayout(3, 40, 2, 1, 40), kPulseDecoder.nLayers, kPulseDecoder.nKVHeads,
                                               kPulseDecoder.headDim, 1, mx::float32);
    PulseLoop loop;
    loop.eosTokenID = 511;
    loop.maxTokensPerPulse = 6;
    loop.verifyTail = true;
    configure(loop);
    loop.initializeScaffold(prefix, kBridge, kTask, *d, *cache);
    Run r;
    for (size_t p = 0; p < pulses.size(); ++p) {
      loop.pulse(randn({1, int32_t(pulses[p].first + pulses[p].second), 256}, 70 + p), pulses[p].second, d, cache);
      r.tokens.push_back(loop.committedTokens());
      const auto& work = loop.lastPulseWork();
      r.forwards += work.decodeForwards;
      r.proposed += work.draftsProposed;
      r.accepted += work.draftsAccepted;
      r.events += int64_t(work.draftEvents.size());
      // The events account for every guess fed and every guess the model confirmed.
      int64_t fed = 0, confirmed = 0;
      for (const auto& e : work.draftEvents) {
        EXPECT_FALSE(e.guesses.empty());
        EXPECT_LE(e.accepted, int64_t(e.guesses.size()));
        fed += int64_t(e.guesses.size());
        confirmed += e.accepted;
      }
      EXPECT_EQ(fed, work.draftsProposed);
      EXPECT_EQ(confirmed, work.draftsAccepted);
    }
    return r;
  };
  const Run plain = run([](PulseLoop&) {});
  EXPECT_EQ(plain.proposed, 0);
  const std::vector<int32_t> transcript = plain.tokens.back();

  const Run drafted = run([&](PulseLoop& l) {
    l.lookahead = 4;
    l.textDraft = transcript;
  });
  EXPECT_EQ(drafted.tokens, plain.tokens);
  EXPECT_GT(drafted.accepted, 0);
  EXPECT_LT(drafted.forwards, plain.forwards) << "good guesses save forwards";
  EXPECT_GT(drafted.events, 0);

  const Run wrong = run([&](PulseLoop& l) {
    l.lookahead = 3;
    l.textDraft = {400, 401, 402, 403, 404, 405};
  });
  EXPECT_EQ(wrong.tokens, plain.tokens);

  const Run jacobi = run([](PulseLoop& l) {
    l.lookahead = 3;
    l.jacobi = true;
  });
  EXPECT_EQ(jacobi.tokens, plain.tokens);
  EXPECT_GT(jacobi.proposed, 0);

  std::unordered_map<std::string, mx::array> arrays{{"fc1.weight", randn({128, 512}, 80, 0.09f)},
                                                     {"fc2.weight", randn({256, 128}, 81, 0.09f)},
                                                     {"norm.weight", randn({256}, 82, 0.2f) + 1.0f}};
  std::vector<int32_t> vocab(kPulseDecoder.vocabSize);
  std::iota(vocab.begin(), vocab.end(), 0);
  arrays.emplace("vocab", mx::array(vocab.begin(), {int32_t(vocab.size())}, mx::int32));
  const auto head = DraftHead::make(arrays, "random-head", std::nullopt);
  ASSERT_TRUE(head.has_value()) << head.error().description();
  const Run headed = run([&](PulseLoop& l) {
    l.lookahead = 2;
    l.draftHead = *head;
  });
  EXPECT_EQ(headed.tokens, plain.tokens);
  EXPECT_GT(headed.proposed, 0);
}

TEST(PulseLoopTest, TextDraftGuessesContinueTheLatestLongestMatch) {
  struct Case {
    std::vector<int32_t> draft;
    int64_t ngram = 4, recent = 16;
    std::vector<int32_t> guesses;
  };
  // Nothing is committed here: the marker matches the draft's own leading marker.
  const std::vector<Case> cases{
      {{5, 6, 7}, 4, 16, {5, 6, 7}},
      {{5, PulseLoop::textMarker, 8, 9}, 4, 16, {8, 9}},
      {{5, 6, 7}, 0, 16, {}},
      {{}, 4, 16, {}},
  };
  for (const auto& c : cases) {
    PulseLoop loop;
    loop.textDraft = c.draft;
    loop.textDraftNgram = c.ngram;
    loop.textDraftRecent = c.recent;
    EXPECT_EQ(loop.textDraftGuesses(), c.guesses) << ::testing::PrintToString(c.draft);
    EXPECT_EQ(loop.pendingDraftTokens(), int64_t(c.guesses.size()));
  }
}

}  // namespace
}  // namespace tamsel::engine

namespace tamsel::engine {
namespace {

std::shared_ptr<RingKVCache> guardCache(int64_t audioSlots = 40, int64_t textSlots = 64) {
  return std::make_shared<RingKVCache>(RingLayout(3, audioSlots, 2, 1, textSlots), kPulseDecoder.nLayers, kPulseDecoder.nKVHeads,
                                       kPulseDecoder.headDim, 1, mx::float32);
}

// A hand-set bias forces the model to choose one token over and over: each guard ends the pulse with its
// own stop, and without one the pulse only ends at its burst limit.
TEST(PulseGuardsTest, AModelForcedIntoALoopStopsWithItsGuard) {
  auto d = randomDecoder();
  constexpr int32_t loopToken = 42;
  struct Case {
    const char* name;
    bool guard, relaxed;
    std::optional<double> rate;
    PulseStop stop;
    size_t committed;
  };
  // Eight rows are 0.64 s: 4 + ceil(25 × 0.64) = 20 tokens of runaway budget.
  const std::vector<Case> cases{
      {"strict", true, false, std::nullopt, PulseStop::repetition, 3},
      {"relaxed", true, true, std::nullopt, PulseStop::repetition, 3},
      {"rate", false, false, 25.0, PulseStop::rate, 20},
      {"unguarded", false, false, std::nullopt, PulseStop::burst, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = guardCache();
    PulseLoop loop;
    loop.eosTokenID = 511;
    loop.repetitionGuard = c.guard;
    loop.relaxedRepetitionGuard = c.relaxed;
    loop.runawayTokensPerSecond = c.rate;
    loop.setLogitBias({{loopToken, 1000.0f}});
    loop.initializeScaffold(randn({1, 3, 256}, 1), kBridge, kTask, *d, *cache);
    const PulseResult result = loop.pulse(randn({1, 8, 256}, 2), 0, d, cache);
    EXPECT_EQ(result.stop, c.stop);
    EXPECT_EQ(loop.committedTokens(), std::vector<int32_t>(c.committed, loopToken));
    EXPECT_EQ(loop.runawayStops(), c.stop == PulseStop::rate ? 1 : 0);
    EXPECT_EQ(loop.confirmedTokens(), 0) << "a guard's stop confirms nothing";
    if (c.rate) {
      EXPECT_EQ(loop.runawayBudget(), 20);
    }
  }
}

// The runaway budget: 4 tokens of slack plus the rate's tokens per second (12.5 rows) of audio received since
// the last stop at the end token; a pulse forced into a loop is cut at the budget.
TEST(PulseGuardsTest, TheRunawayBudgetGrowsWithTheAudioSinceTheLastConfirmedStop) {
  auto d = randomDecoder();
  constexpr int32_t loopToken = 42;
  struct Step {
    int64_t rows;
    bool endToken;  // the forced token is the end token in this pulse
    int64_t budget;
  };
  struct Case {
    double rate;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      // 8 rows are 0.64 s: 16 tokens at 25/s, ceil(6.4) = 7 at 10/s.
      {25.0, {{8, false, 20}, {4, false, 28}}},
      {10.0, {{8, false, 11}, {5, false, 15}}},
      // An end token at once confirms the point: no audio since it leaves the slack alone.
      {25.0, {{8, true, 4}, {4, false, 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    auto cache = guardCache(40, 128);
    PulseLoop loop;
    loop.runawayTokensPerSecond = c.rate;
    loop.rewindDepth = 0;
    loop.setLogitBias({{loopToken, 1000.0f}});
    loop.initializeScaffold(randn({1, 3, 256}, 1), kBridge, kTask, *d, *cache);
    EXPECT_EQ(loop.runawayBudget(), 4) << "no audio yet";
    int64_t seed = 20;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("after " + std::to_string(loop.totalAudioRows()) + " rows");
      loop.eosTokenID = step.endToken ? loopToken : 511;
      const int64_t before = int64_t(loop.committedTokens().size());
      const PulseResult result = loop.pulse(randn({1, int32_t(step.rows), 256}, uint64_t(seed++)), 0, d, cache);
      EXPECT_EQ(loop.runawayBudget(), step.budget);
      if (step.endToken) {
        EXPECT_EQ(result.stop, PulseStop::eos);
        EXPECT_EQ(loop.confirmedAudioRows(), loop.totalAudioRows());
      } else if (before == 0) {
        EXPECT_EQ(result.stop, PulseStop::rate);
        EXPECT_EQ(int64_t(loop.committedTokens().size()), step.budget) << "the loop is cut at the budget";
      }
    }
  }
  PulseLoop unbounded;
  EXPECT_EQ(unbounded.runawayBudget(), std::nullopt);
}

// A bias of negative infinity on every token masks whole rows: each step and drain round still decides a
// token of the vocabulary (the first, as an arg-max of equal values gives) and never reads past it.
TEST(PulseGuardsTest, ARowWhoseEveryLogitIsMaskedStillDecidesAToken) {
  auto d = randomDecoder();
  auto cache = guardCache();
  PulseLoop loop;
  loop.eosTokenID = 511;
  loop.maxTokensPerPulse = 5;
  LogitBias everything;
  for (int32_t t = 0; t < int32_t(kPulseDecoder.vocabSize); ++t) everything[t] = -std::numeric_limits<float>::infinity();
  loop.setLogitBias(everything);
  loop.initializeScaffold(randn({1, 3, 256}, 1), kBridge, kTask, *d, *cache);
  const PulseResult result = loop.pulse(randn({1, 6, 256}, 2), 0, d, cache);
  EXPECT_EQ(result.stop, PulseStop::burst);
  EXPECT_EQ(result.tokens, std::vector<int32_t>(5, 0));
  const std::vector<PulseResult> drained = loop.drain(*d, *cache, 1);
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].tokens, std::vector<int32_t>(5, 0));
  EXPECT_EQ(loop.committedTokens().size(), loop.tokenPulseStamps().size());
}

// Pulses that re-decode their rewound tail into the same loop make no progress; after stallRedecodeAfter
// of them one pulse rewinds deeper (everything but stallRedecodeKeep tokens), once per stall.
TEST(PulseGuardsTest, TheStallReDecodeFiresOnceAfterItsRunOfPulsesWithoutProgress) {
  auto d = randomDecoder();
  struct Case {
    int64_t after;
    std::vector<int64_t> rewinds;  // per pulse
    int64_t redecodes;
  };
  const std::vector<Case> cases{
      {0, {0, 1, 1, 1, 1}, 0},
      {1, {0, 1, 3, 1, 1}, 1},
      {2, {0, 1, 1, 3, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("after " + std::to_string(c.after));
    auto cache = guardCache();
    PulseLoop loop;
    loop.eosTokenID = 511;
    loop.repetitionGuard = true;
    loop.rewindDepth = 1;
    loop.stallRedecodeAfter = c.after;
    loop.stallRedecodeKeep = 0;
    loop.setLogitBias({{42, 1000.0f}});
    loop.initializeScaffold(randn({1, 3, 256}, 1), kBridge, kTask, *d, *cache);
    std::vector<int64_t> rewinds, progressless;
    for (int p = 0; p < 5; ++p) {
      rewinds.push_back(loop.pulse(randn({1, 4, 256}, 10 + p), 0, d, cache).rewindDepth);
      progressless.push_back(loop.noProgressPulses());
    }
    EXPECT_EQ(rewinds, c.rewinds);
    EXPECT_EQ(progressless, (std::vector<int64_t>{0, 1, 2, 3, 4})) << "each pulse re-decodes only what it rewound";
    EXPECT_EQ(loop.stallRedecodes(), c.redecodes);
    EXPECT_EQ(loop.committedTokens(), (std::vector<int32_t>{42, 42, 42}));
  }
}

// The prefill budget defers replaced rows (never new ones); the deferred rows keep their old values until a
// later pulse with room refreshes them, after which the resident rows equal those of a loop without a budget.
TEST(PulseGuardsTest, ThePrefillBudgetDefersReplacedRowsAndRefreshesThemLater) {
  auto d = randomDecoder();
  const mx::array prefix = randn({1, 3, 256}, 9);
  // (new rows, replaced rows).
  const std::vector<std::pair<int64_t, int64_t>> pulses{{6, 0}, {4, 6}, {1, 0}, {1, 0}, {1, 0}};
  auto run = [&](std::optional<int64_t> budget, std::vector<int64_t>* deferred, std::vector<int64_t>* refreshed) {
    auto cache = guardCache();
    PulseLoop loop;
    loop.eosTokenID = 511;
    loop.maxTokensPerPulse = 2;
    loop.rewindDepth = 0;
    loop.fusePrefill = true;
    loop.audioReplayLookback = 3;
    loop.prefillRowBudget = budget;
    loop.initializeScaffold(prefix, kBridge, kTask, *d, *cache);
    for (size_t p = 0; p < pulses.size(); ++p) {
      loop.pulse(randn({1, int32_t(pulses[p].first + pulses[p].second), 256}, 30 + p), pulses[p].second, d, cache);
      if (deferred) deferred->push_back(loop.lastPulseWork().deferredRows);
      if (refreshed) refreshed->push_back(loop.lastPulseWork().refreshedRows);
    }
    return *loop.liveAudioHiddens();
  };
  const mx::array plain = run(std::nullopt, nullptr, nullptr);
  // Budget 14: room = 14 − 2 bridge − 1 task − 6 reserved text rows = 5, so the 10-row pulse defers 5.
  std::vector<int64_t> deferred, refreshed;
  const mx::array budgeted = run(14, &deferred, &refreshed);
  EXPECT_EQ(deferred, (std::vector<int64_t>{0, 5, 0, 0, 0}));
  int64_t total = 0;
  for (const int64_t n : refreshed) total += n;
  EXPECT_EQ(total, 5) << "every deferred row is written once";
  EXPECT_LT(refreshed[1], 5) << "the deferring pulse has room for only part of them";
  EXPECT_TRUE(mx::array_equal(budgeted, plain).item<bool>());
  // A budget below the scaffold and the reserve defers every replaced row and still writes the new ones.
  deferred.clear();
  run(4, &deferred, nullptr);
  EXPECT_EQ(deferred, (std::vector<int64_t>{0, 6, 0, 0, 0}));
}

// With rewindUnfrozen every pulse rewinds all unfrozen tokens; once text is frozen the verification
// forward starts with the last frozen token as its anchor instead of a separate context seed.
TEST(PulseGuardsTest, RewindingTheUnfrozenTextVerifiesFromTheLastFrozenToken) {
  auto d = randomDecoder();
  const mx::array prefix = randn({1, 3, 256}, 9);
  struct Run {
    std::vector<int64_t> rewinds, live;  // per pulse: its rewind and the unfrozen tokens at its freeze line
    int64_t anchored = 0, verified = 0;
  };
  auto run = [&](bool verify) {
    auto cache = guardCache();
    PulseLoop loop;
    loop.eosTokenID = 511;
    loop.maxTokensPerPulse = 3;
    loop.rewindUnfrozen = true;
    loop.freezeSeconds = 0.3;  // 4 rows: a pulse of 4 new rows freezes the text before it, one of 2 does not
    loop.verifyTail = verify;
    loop.initializeScaffold(prefix, kBridge, kTask, *d, *cache);
    Run r;
    const int32_t sizes[] = {4, 4, 2, 4, 2, 2};
    for (int p = 0; p < 6; ++p) {
      const int64_t before = int64_t(loop.committedTokens().size());
      const PulseResult result = loop.pulse(randn({1, sizes[p], 256}, 60 + p), 0, d, cache);
      r.rewinds.push_back(result.rewindDepth);
      r.live.push_back(before - result.textFirstLive);
    }
    r.anchored = loop.anchoredRestarts();
    r.verified = loop.verifiedTokens();
    EXPECT_GT(loop.freezeEnd(), 0);
    return r;
  };
  const Run plain = run(false), verified = run(true);
  EXPECT_GT(plain.anchored, 0) << "without verification each restart re-feeds the last frozen token";
  EXPECT_LT(verified.anchored, plain.anchored) << "the verify forward's anchor row replaces the context seed";
  EXPECT_GT(verified.verified, 0);
  EXPECT_EQ(plain.verified, 0);
  EXPECT_EQ(plain.rewinds, plain.live);
  EXPECT_EQ(verified.rewinds, verified.live);
}

}  // namespace
}  // namespace tamsel::engine

namespace tamsel::engine {
namespace {

// Two lanes over the same rows (other prompt rows, another task prefix) pulsed together by a session:
// every batching mode gives each lane the tokens it decodes alone; the batched forwards agree with
// the lone ones and, as two batch rows, with torch.
TEST(LaneBatchingTest, LanesPulsedTogetherDecodeWhatEachDecodesAlone) {
  auto d = randomDecoder();
  const auto encoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig{128, 64, 4, 1, 128, 16, 256, 50, 800});
  const mx::array prefix0 = randn({1, 3, 256}, 9), prefix1 = randn({1, 3, 256}, 10);
  const std::vector<std::pair<int64_t, int64_t>> pulses{{8, 0}, {8, 3}, {7, 2}, {10, 0}};
  auto configure = [](PulseLoop& loop) {
    loop.eosTokenID = 511;
    loop.rewindDepth = 3;
    loop.textReplayDepth = 64;
    loop.maxTokensPerPulse = 5;
    loop.verifyTail = true;
  };
  auto makeSession = [&](int lanes) {
    auto cache = std::make_shared<RingKVCache>(RingLayout(3, 40, 2, 1, 24), kPulseDecoder.nLayers, kPulseDecoder.nKVHeads,
                                               kPulseDecoder.headDim, 1, mx::float32);
    auto session = std::make_unique<StreamingSession>(d, encoder, cache, MelConfig::qwen3ASR, std::vector<int32_t>{},
                                                      kBridge, kTask);
    session->lane0().setPrefixEmbeds(prefix0);
    if (lanes > 1) {
      auto other = std::make_shared<RingKVCache>(RingLayout(3, 40, 2, 2, 24), kPulseDecoder.nLayers, kPulseDecoder.nKVHeads,
                                                 kPulseDecoder.headDim, 1, mx::float32);
      auto lane = std::make_shared<DecoderLane>(other, std::vector<int32_t>{}, kBridge, std::vector<int32_t>{7, 8});
      lane->setPrefixEmbeds(prefix1);
      session->addLane(lane);
    }
    for (const auto& lane : session->lanes) {
      configure(lane->pulseLoop);
      lane->ensureScaffold(*d);
    }
    return session;
  };
  struct Run {
    std::vector<std::vector<std::vector<int32_t>>> tokens;  // per pulse, per lane
    std::unique_ptr<StreamingSession> session;
  };
  std::unordered_map<std::string, mx::array> tensors;
  for (const auto& [path, value] : d->flattened_parameters())
    if (!path.starts_with("research")) tensors.emplace(path, value);
  auto run = [&](LaneBatching mode, std::optional<int64_t> rowLimit, bool torch) {
    Run r{{}, makeSession(2)};
    StreamingSession& s = *r.session;
    s.laneBatching = mode;
    s.laneBatchRowLimit = rowLimit;
    s.laneProfile = true;
    for (size_t p = 0; p < pulses.size(); ++p) {
      const mx::array rows = randn({1, int32_t(pulses[p].first + pulses[p].second), 256}, 50 + p);
      std::vector<StreamingSession::LaneWork> work;
      for (const auto& lane : s.lanes) work.push_back({lane, rows, pulses[p].second});
      const std::vector<PulseResult> results = s.pulse(work);
      r.tokens.emplace_back();
      for (size_t l = 0; l < s.lanes.size(); ++l) {
        r.tokens.back().push_back(s.lanes[l]->committedTokens());
        if (torch)
          addTorchCase(tensors, "case" + std::to_string(p) + ".lane" + std::to_string(l) + ".", *d,
                       l == 0 ? prefix0 : prefix1, s.lanes[l]->pulseLoop, *s.lanes[l]->cache, results[l]);
      }
    }
    return r;
  };
  const Run serial = run(LaneBatching::serial, std::nullopt, false);
  EXPECT_EQ(serial.session->laneForwards, 0);
  EXPECT_EQ(serial.session->laneForwardsAlone, 0);
  EXPECT_NE(serial.tokens.back()[0], serial.tokens.back()[1]) << "the lanes decode different text";

  const Run batched = run(LaneBatching::batched, std::nullopt, true);
  EXPECT_EQ(batched.tokens, serial.tokens);
  EXPECT_GT(batched.session->laneForwards, 0);
  EXPECT_GE(batched.session->laneForwardLanes, batched.session->laneForwards);
  EXPECT_EQ(batched.session->laneForwardsAlone, 0);
  const auto& rounds = batched.session->laneRounds;
  EXPECT_TRUE(std::ranges::any_of(rounds, [](const LaneRound& r) { return r.shared && !r.prefill && r.lanes == 2; }))
      << "decoding steps of both lanes share one forward and one head product";
  EXPECT_TRUE(std::ranges::all_of(rounds, [](const LaneRound& r) { return r.shared; }));

  const Run checked = run(LaneBatching::checked, std::nullopt, false);
  EXPECT_EQ(checked.tokens, serial.tokens);
  ASSERT_FALSE(checked.session->laneChecks.empty());
  for (const LaneForwardCheck& c : checked.session->laneChecks) {
    EXPECT_LE(c.maxAbs, 1e-5f) << c.json();
    EXPECT_EQ(c.disagreements, 0) << c.json();
    EXPECT_FALSE(c.gap);
    EXPECT_GE(c.lane, 0);
  }

  // A limit of 4 rows: two lanes' one-row steps batch, every larger round runs lane by lane.
  const Run limited = run(LaneBatching::batched, 4, false);
  EXPECT_EQ(limited.tokens, serial.tokens);
  EXPECT_GT(limited.session->laneForwardsAlone, 0);
  for (const LaneRound& r : limited.session->laneRounds) EXPECT_EQ(r.shared, r.lanes * r.rows <= 4) << r.json();

  // One lane is its own pulse: no lane-forward bookkeeping.
  auto single = makeSession(1);
  single->laneProfile = true;
  single->pulse({{single->lanes[0], randn({1, 8, 256}, 50), 0}});
  EXPECT_EQ(single->lane0().committedTokens(), serial.tokens[0][0]);
  EXPECT_EQ(single->laneForwards, 0);
  EXPECT_TRUE(single->laneRounds.empty());

  mx::testing::checkWithReferenceScript(
      "engine/streaming/tests/lane_batch_reference.py", tensors,
      {{"layers", "2"}, {"heads", "4"}, {"kv_heads", "2"}, {"eps", "1e-6"}, {"theta", "10000"}});
}

TEST(LaneBatchingTest, ModesAndRecordsReadBack) {
  for (const auto mode : {LaneBatching::batched, LaneBatching::serial, LaneBatching::checked})
    EXPECT_EQ(laneBatchingNamed(rawValue(mode)), mode);
  EXPECT_FALSE(laneBatchingNamed("Batched"));
  const LaneRound round{2, 1, false, true, 0.5, 0.25};
  EXPECT_EQ(nlohmann::json::parse(round.json()),
            nlohmann::json::parse(R"({"lanes":2,"rows":1,"prefill":false,"shared":true,"seconds":0.5,"buildSeconds":0.25})"));
  EXPECT_EQ(LaneRound::fromJSON(round.json()), round);
  const LaneForwardCheck same{0, 2, 1, false, 0.0f, 0, std::nullopt};
  EXPECT_FALSE(nlohmann::json::parse(same.json()).contains("gap"));
  EXPECT_EQ(LaneForwardCheck::fromJSON(same.json()), same);
  const LaneForwardCheck apart{-1, 3, 5, true, 0.125f, 2, 0.5f};
  EXPECT_EQ(LaneForwardCheck::fromJSON(apart.json()), apart);
  EXPECT_FALSE(LaneRound::fromJSON(R"({"lanes":2})"));
  EXPECT_FALSE(LaneForwardCheck::fromJSON(R"({"lane":"0","lanes":2,"rows":1,"prefill":false,"maxAbs":0,"disagreements":0})"));
}

}  // namespace
}  // namespace tamsel::engine

namespace tamsel::engine {
namespace {

std::string bytesHash(const mx::array& a) {
  const mx::array c = mx::contiguous(a);
  c.eval();
  return NumericsDump::hash(std::span(c.data<uint8_t>(), c.nbytes()));
}

// The decision trace gets the two best candidates of every decided row: decoding rows name the token
// committed at their index, verification rows are marked and start at the rewound tail.
TEST(PulseLoopTest, TheDecisionTraceNamesEveryDecidedRowsTwoBest) {
  auto d = randomDecoder();
  auto cache = std::make_shared<RingKVCache>(RingLayout(3, 40, 2, 1, 24), kPulseDecoder.nLayers, kPulseDecoder.nKVHeads, kPulseDecoder.headDim,
                                             1, mx::float32);
  PulseLoop loop;
  loop.eosTokenID = 511;
  loop.maxTokensPerPulse = 5;
  loop.rewindDepth = 2;
  loop.verifyTail = true;
  std::vector<PulseLoop::Decision> seen;
  loop.decisionTrace = [&](const std::vector<PulseLoop::Decision>& rows) { seen.insert(seen.end(), rows.begin(), rows.end()); };
  loop.initializeScaffold(randn({1, 3, 256}, 1), kBridge, kTask, *d, *cache);
  loop.pulse(randn({1, 8, 256}, 2), 0, d, cache);
  const std::vector<int32_t> first = loop.committedTokens();
  ASSERT_EQ(first.size(), 5u);
  ASSERT_EQ(seen.size(), 6u) << "the fifth token's forward also decides a sixth, which the full pulse leaves out";
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].index, int64_t(i));
    if (i < first.size()) {
      EXPECT_EQ(seen[i].top1, first[i]);
    }
    EXPECT_FALSE(seen[i].verify);
    EXPECT_GE(seen[i].logit1, seen[i].logit2);
    EXPECT_NE(seen[i].top1, seen[i].top2);
  }
  seen.clear();
  const PulseResult again = loop.pulse(randn({1, 4, 256}, 3), 0, d, cache);
  ASSERT_EQ(again.rewindDepth, 2);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(seen[0].verify && seen[1].verify);
  EXPECT_EQ(seen[0].index, 3);
  EXPECT_EQ(seen[1].index, 4);
}

// With the numerics dump on, every decision writes one "decision" line: the hashes of the rows and
// logits it decided on, their three best and the two best of a float32 projection.
TEST(PulseLoopTest, DecisionLinesOfTheNumericsDump) {
  platform::testing::TempFolder dir("decision-dump");
  const auto path = dir.path() / "dump.jsonl";
  ::setenv(NumericsDump::environmentVariable, path.c_str(), 1);
  if (!NumericsDump::enabled()) GTEST_SKIP() << "the numerics dump was settled before this case (run it alone)";
  auto d = randomDecoder();
  auto cache = std::make_shared<RingKVCache>(RingLayout(3, 40, 2, 1, 24), kPulseDecoder.nLayers, kPulseDecoder.nKVHeads, kPulseDecoder.headDim,
                                             1, mx::float32);
  PulseLoop loop;
  loop.eosTokenID = 511;
  loop.maxTokensPerPulse = 4;
  loop.initializeScaffold(randn({1, 3, 256}, 1), kBridge, kTask, *d, *cache);
  const PulseResult result = loop.pulse(randn({1, 8, 256}, 2), 0, d, cache);
  ASSERT_EQ(result.tokens.size(), 4u);
  std::ifstream in(path);
  std::vector<nlohmann::json> lines;
  for (std::string text; std::getline(in, text);) lines.push_back(nlohmann::json::parse(text));
  ASSERT_EQ(lines.size(), 5u) << "the last token's forward decides one more row";
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    std::set<std::string> keys;
    for (const auto& [key, value] : line.items()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"n", "kind", "index", "rows", "hidden", "logits", "top", "top32"}));
    EXPECT_EQ(line["kind"], "decision");
    EXPECT_EQ(line["n"], int64_t(i + 1));
    EXPECT_EQ(line["index"], int64_t(i));
    EXPECT_EQ(line["rows"], 1);
    ASSERT_EQ(line["top"][0].size(), 3u);
    ASSERT_EQ(line["top32"][0].size(), 2u);
    EXPECT_EQ(line["top32"][0][0]["token"], line["top"][0][0]["token"]) << "a float32 decoder decides the same in float32";
    if (i == result.tokens.size()) {
      EXPECT_EQ(line["hidden"], bytesHash(*result.finalHidden));
      continue;
    }
    EXPECT_EQ(line["hidden"], bytesHash(result.hiddens[i]));
    EXPECT_EQ(line["top"][0][0]["token"], result.tokens[i]);
    EXPECT_GE(line["top"][0][0]["logit"].get<double>(), line["top"][0][1]["logit"].get<double>());
  }
}

}  // namespace
}  // namespace tamsel::engine
