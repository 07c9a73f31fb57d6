// Commit mode: the commit vocabulary (by characters, and on the real Qwen3 vocabulary), the sliding
// plan's arithmetic, the fused prefill against the same rows in separate forwards, the commit pulse's
// rules on a decoder whose choices are fixed by construction (with the Debian pronouncing dictionary),
// the encoder pulses against a chunk-causal recompute and torch, and commit-mode sessions of a service
// fed in real time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

#include "engine/encoder_stream/encoder_stream_passes.h"
#include "engine/streaming/commit_vocab.h"
#include "engine/streaming/learned_gate.h"
#include "engine/streaming/normalized_mel.h"
#include "engine/streaming/sliding_plan.h"
#include "engine/streaming/streaming_session.h"
#include "engine/streaming/tests/tiny_service.h"
#include "platform/base/file.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

// --- Commit vocabulary -----------------------------------------------------------------------------

TEST(CommitVocabTest, ClassifiesTokensByWholeCharacters) {
  struct Case {
    std::string text;
    bool punct, wordStart, periodOnly, sentenceEnd;
    std::string surface;
  };
  const std::vector<Case> cases = {
      {"\xC4\xA0", true, false, false, false, " "},              // the leading-space marker alone
      {"\xC4\xA0,", true, false, false, false, " ,"},
      {"\xC4\xA0hello", false, true, false, false, " hello"},
      {"hello", false, false, false, false, "hello"},
      {".", true, false, true, true, "."},
      {"\xC4\xA0.", true, false, true, true, " ."},
      {"..", true, false, false, true, ".."},
      {"?", true, false, false, true, "?"},
      {"-", true, false, false, false, "-"},
      {"\xE2\x80\x94", true, false, false, false, "\xE2\x80\x94"},  // em dash
      {"\xE2\x80\xA6", true, false, false, true, "\xE2\x80\xA6"},  // horizontal ellipsis
      {"\xC4\x8A", false, false, false, false, "\xC4\x8A"},         // the newline marker is not translated
      {".\xCC\x81", false, false, false, false, ".\xCC\x81"},       // a full stop with a combining acute
      {"\xC4\xA0\xCC\x81x", false, false, false, false, " \xCC\x81x"},  // a space with a combining mark
      {"", false, false, false, false, ""},
  };
  CommitVocab::VocabMap map;
  for (size_t i = 0; i < cases.size(); ++i) map.emplace(cases[i].text, int32_t(i));
  const CommitVocab vocab(map);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const int32_t id = int32_t(i);
    SCOPED_TRACE(c.surface);
    EXPECT_EQ(vocab.isPunct(id), c.punct);
    EXPECT_EQ(vocab.isWordStart(id), c.wordStart);
    EXPECT_EQ(vocab.isPeriodOnly(id), c.periodOnly);
    EXPECT_EQ(vocab.isSentenceEnd(id), c.sentenceEnd);
    EXPECT_EQ(vocab.surface.at(id), c.surface);
  }
  EXPECT_FALSE(CommitVocab().isPunct(4));
  EXPECT_FALSE(CommitVocab().isSentenceEnd(4));
}

TEST(CommitVocabTest, TheQwen3Vocabulary) {
  platform::testing::TempFolder folder("commit-vocab");
  const auto vocabulary = testing::qwen3Vocabulary(folder.path());
  if (!vocabulary) GTEST_SKIP() << "the Qwen3 tokenizer data is not installed (scripts/setup installs it)";
  const auto json = nlohmann::json::parse(*platform::readFileText(*vocabulary / "vocab.json", platform::file_limits::table));
  CommitVocab::VocabMap map;
  for (auto entry = json.begin(); entry != json.end(); ++entry) map.emplace(entry.key(), entry->get<int32_t>());
  const CommitVocab vocab(map);
  EXPECT_EQ(vocab.surface.size(), map.size());
  // The sentence marks the pulse loop names by id: 13 ".", 30 "?", 0 "!".
  EXPECT_TRUE(vocab.isPunct(13) && vocab.isPeriodOnly(13) && vocab.isSentenceEnd(13));
  EXPECT_TRUE(vocab.isPunct(30) && !vocab.isPeriodOnly(30) && vocab.isSentenceEnd(30));
  EXPECT_TRUE(vocab.isPunct(0) && vocab.isSentenceEnd(0));
  EXPECT_TRUE(vocab.isPunct(map.at(",")) && !vocab.isSentenceEnd(map.at(",")));
  EXPECT_TRUE(vocab.isPunct(map.at("\xC4\xA0")));
  EXPECT_TRUE(vocab.isWordStart(map.at("\xC4\xA0the")));
  EXPECT_EQ(vocab.surface.at(map.at("\xC4\xA0the")), " the");
  EXPECT_FALSE(vocab.isWordStart(map.at("the")) || vocab.isPunct(map.at("the")));
  EXPECT_FALSE(vocab.isWordStart(198) || vocab.isPunct(198));  // "Ċ", the newline
  // Punctuation is a few hundred tokens, word starts a large part of the vocabulary.
  EXPECT_GT(vocab.punct.size(), 20u);
  EXPECT_LT(vocab.punct.size(), 2000u);
  EXPECT_GT(vocab.wordStart.size(), map.size() / 4);
}

// --- Sliding plan ----------------------------------------------------------------------------------

TEST(SlidingPlanTest, RowsOfTheSpanAndTheHand) {
  struct Case {
    int64_t frame;
    bool final;
    int64_t lookahead, handed;
    int64_t start, count, observed, handStart, handEnd, first, end;
  };
  const std::vector<Case> cases = {
      {250, false, 2, 20, 1, 2, 150, 20, 30, 7, 17},
      {250, true, 2, 20, 1, 2, 150, 20, 33, 7, 20},
      {250, false, 2, 31, 1, 2, 150, 31, 31, 18, 18},  // the computed end lies below what was handed
      {40, false, 0, 0, 0, 1, 40, 0, 5, 0, 5},
      {100, false, 0, 0, 0, 1, 100, 0, 12, 0, 12},
      {100, true, 0, 12, 0, 1, 100, 12, 13, 12, 13},
      {0, true, 0, 0, 0, 1, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const SlidingPlan plan(c.frame, c.final, 100, 2, c.lookahead, c.handed);
    SCOPED_TRACE(::testing::Message() << "frame " << c.frame << (c.final ? " final" : ""));
    EXPECT_EQ(plan.rowsPerChunk, 13);
    EXPECT_EQ(plan.spanStartChunk, c.start);
    EXPECT_EQ(plan.spanChunkCount, c.count);
    EXPECT_EQ(plan.observedFrames, c.observed);
    EXPECT_EQ(plan.handStart, c.handStart);
    EXPECT_EQ(plan.handEnd, c.handEnd);
    EXPECT_EQ(plan.spanRowRange(), std::make_pair(c.first, c.end));
  }
}

// --- Fused prefill ---------------------------------------------------------------------------------

mx::array randomRows(int64_t rows, int64_t width, uint64_t seed) {
  return mx::random::normal({1, int32_t(rows), int32_t(width)}, mx::float32, 0.0f, 1.0f, mx::random::key(seed));
}

mx::array rowsOf(const mx::array& a, int64_t first, int64_t end) {
  return mx::slice(a, {0, int32_t(first), 0}, {1, int32_t(end), a.shape(2)});
}

TEST(FusedPrefillTest, OneForwardEqualsTheSeparatePrefillForwards) {
  auto towers = testing::tinyTowers(64, 1024);
  Qwen3Decoder& decoder = *towers.decoder;
  const RingLayout layout(4, 8, 6, 3, 16);
  auto cache = std::make_shared<RingKVCache>(layout, 1, 2, 16, 1, mx::float32);
  PulseLoop loop;
  loop.eosTokenID = PulseLoop::streamingEndToken;  // beyond the tiny vocabulary: never chosen
  loop.commitMaxBurst = 10;
  const std::vector<int32_t> bridge = {5, 6, 7, 8, 9, 10}, task = {11, 12, 13};
  loop.initializeScaffold(randomRows(4, 64, 3), bridge, task, decoder, *cache);
  // A final pulse commits everything it proposes: ten live tokens over six audio rows.
  const PulseResult first = loop.commitPulse(randomRows(6, 64, 4), 0, true, decoder, *cache);
  ASSERT_EQ(first.tokens.size(), 10u);
  EXPECT_EQ(loop.committedTokens(), first.tokens);

  loop.commitRefreshHead = 2;
  loop.commitRefreshTail = 3;
  loop.commitAudioLookback = 1;
  const auto separate = cache->copy();
  const auto fused = loop.fusedPrefill(randomRows(5, 64, 5), 2, decoder, *cache);
  // 9 live audio rows in 8 slots; 6 written (5 and one of look-back), the scaffold's 9 tokens, then the
  // live offsets 0, 1 and 7, 8, 9.
  EXPECT_EQ(cache->audioCount(), 8);
  EXPECT_EQ(loop.totalAudioRows(), 9);
  EXPECT_EQ(fused.tfl, 0);
  EXPECT_EQ(fused.liveCount, 10);
  EXPECT_EQ(fused.queryLen, 6 + 9 + 5);

  // The same rows in three forwards (audio, scaffold, text), each seeing what the one before wrote.
  for (int k = 0; k < 3; ++k) separate->allocateAudioSlot(loop.pulseIndex());
  separate->textFirstLive = 0;
  separate->textCount = 10;
  separate->rebuildLogMap();
  std::vector<int64_t> audioSlots;
  for (int64_t k = 0; k < 6; ++k) audioSlots.push_back(layout.audioBase() + (separate->audioWriteIndex() - 6 + k) % 8);
  decoder.prefillHiddens(rowsOf(*loop.liveAudioHiddens(), 2, 8), audioSlots, *separate);
  std::vector<int32_t> scaffold = bridge;
  scaffold.insert(scaffold.end(), task.begin(), task.end());
  std::vector<int64_t> scaffoldSlots;
  for (int64_t i = 0; i < 9; ++i) scaffoldSlots.push_back(layout.bridgeBase() + i);
  decoder.prefillTokens(scaffold, scaffoldSlots, *separate);
  std::vector<int32_t> text;
  std::vector<int64_t> textSlots;
  for (int64_t i : {0, 1, 7, 8, 9}) {
    text.push_back(loop.committedTokens()[size_t(i)]);
    textSlots.push_back(layout.textBase() + i);
  }
  const mx::array last = decoder.prefillTokens(text, textSlots, *separate);
  const mx::array expected = rowsOf(last, 4, 5);
  // float32 sums over different query blocks: equal to rounding.
  EXPECT_LE(mx::max(mx::abs(mx::subtract(fused.seedHidden, expected))).item<float>(), 1e-5f);
  const auto top2 = [&](const mx::array& h) { return mx::topk(mx::reshape(decoder.lmHead(h), {-1}), 2).to_vector<float>(); };
  const auto a = top2(fused.seedHidden), b = top2(expected);
  if (std::abs(a[0] - a[1]) > 1e-3f) {
    EXPECT_EQ(mx::argmax(decoder.lmHead(fused.seedHidden)).item<uint32_t>(),
              mx::argmax(decoder.lmHead(expected)).item<uint32_t>());
  }
  // The key rows both forwards wrote are the same.
  const auto& k1 = cache->layers[0].keys, &k2 = separate->layers[0].keys;
  EXPECT_LE(mx::max(mx::abs(mx::subtract(k1, k2))).item<float>(), 1e-5f);
}

// --- Commit pulse on a decoder whose choices are fixed ---------------------------------------------

// A decoder without layers: its hidden state is the final norm of the newest row, so the next token
// depends on the last one alone, with logits[t][j] = M[t][j] exactly. Each edge (t, j, a) of M shares one
// dimension of value √a between the two embeddings (norm weight +1); every token pays its edges' sum
// plus 10 on a dimension of its own (norm weight −1), so M[t][t] = −10; a padding dimension (norm weight
// 0) brings every row to squared norm 64, so the norm divides by 1.
struct Edge {
  int32_t from, to;
  float weight;
};

std::shared_ptr<Qwen3Decoder> chainDecoder(const std::vector<Edge>& edges) {
  constexpr int H = 64, V = 16;
  const Qwen3DecoderConfig config{H, 0, 4, 2, 16, 64, V, 1e-9f, 1'000'000.0f, true};
  auto decoder = std::make_shared<Qwen3Decoder>(config);
  std::vector<float> embedding(V * H, 0.0f), norm(H, 0.0f);
  std::vector<float> incident(V, 0.0f);
  for (size_t d = 0; d < edges.size(); ++d) {
    const auto& e = edges[d];
    embedding[e.from * H + d] = embedding[e.to * H + d] = std::sqrt(e.weight);
    norm[d] = 1.0f;
    incident[e.from] += e.weight;
    incident[e.to] += e.weight;
  }
  for (int t = 0; t < V; ++t) {
    const int own = int(edges.size()) + t, pad = int(edges.size()) + V + t;
    embedding[t * H + own] = std::sqrt(incident[t] + 10.0f);
    norm[own] = -1.0f;
    embedding[t * H + pad] = std::sqrt(float(H) - 2 * incident[t] - 10.0f);
  }
  decoder->update(mx::nn::ParameterList{{"embed_tokens.weight", mx::array(embedding.begin(), {V, H})},
                                        {"norm.weight", mx::array(norm.begin(), {H})}});
  return decoder;
}

struct Gate {
  int32_t token;
  float margin;
  bool committed, forced;
};

class CommitPulseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto lexicon = Lexicon::load(Lexicon::debianDictionary);
    if (lexicon) lexicon_ = new std::shared_ptr<const Lexicon>(std::move(*lexicon));
  }
  static void TearDownTestSuite() { delete lexicon_; }
  void SetUp() override {
    if (!lexicon_) GTEST_SKIP() << "the pronouncing dictionary is not installed (pocketsphinx-en-us)";
  }

  // A loop over the chain decoder: scaffold 0 then 1, so the first proposal follows token 1; tokens 2
  // (" the"), 3 (" " + word), 4 and 5 (" zz", " qq") are word starts.
  struct Chain {
    std::shared_ptr<Qwen3Decoder> decoder;
    std::shared_ptr<RingKVCache> cache;
    std::unique_ptr<PulseLoop> loop = std::make_unique<PulseLoop>();
    std::vector<Gate> gates;
  };
  static Chain chain(const std::string& word) {
    Chain c;
    // 1 → 2 (margin 2), 2 → 3 (margin 2), 3 → 4 by a hair over 5: a weak word start after the word.
    c.decoder = chainDecoder({{1, 2, 2.0f}, {2, 3, 4.0f}, {3, 4, 6.0f}, {3, 5, 5.99f}});
    c.cache = std::make_shared<RingKVCache>(RingLayout(1, 8, 1, 1, 16), 0, 2, 16, 1, mx::float32);
    PulseLoop& loop = *c.loop;
    loop.initializeScaffold(mx::zeros({1, 1, 64}), {0}, {1}, *c.decoder, *c.cache);
    loop.eosTokenID = 15;
    loop.commitMargin = 1.5f;
    loop.commitPunctTop1 = 1.5f;
    loop.commitVocab = CommitVocab({{"\xC4\xA0the", 2}, {"\xC4\xA0" + word, 3}, {"\xC4\xA0zz", 4}, {"\xC4\xA0qq", 5}});
    loop.lexicon = *lexicon_;
    loop.onGate = [gates = &c.gates](const PulseLoop::GateOutcome& g) {
      gates->push_back({g.token, g.margin, g.committed, g.forced});
    };
    return c;
  }

  static inline std::shared_ptr<const Lexicon>* lexicon_ = nullptr;
};

TEST_F(CommitPulseTest, AWordThatMayStillGrowIsHeldBeforeAWeakWordStart) {
  const Lexicon& lexicon = **lexicon_;
  ASSERT_EQ(lexicon.hasStrictLongerDescendant("cat"), true);  // K AE T S
  // A short word that no pronunciation extends, chosen from the installed file.
  std::string settled;
  for (const auto& [spelling, _] : lexicon.pronunciations())
    if (spelling.size() >= 4 && spelling.size() <= 6 && std::ranges::all_of(spelling, ::islower) &&
        lexicon.hasStrictLongerDescendant(spelling) == false && (settled.empty() || spelling < settled))
      settled = spelling;
  ASSERT_FALSE(settled.empty());

  struct Case {
    std::string word;
    std::vector<int32_t> committed;
    int64_t lexiconHolds;
  };
  for (const Case& c : {Case{"cat", {2}, 1}, Case{settled, {2, 3}, 0}}) {
    SCOPED_TRACE(c.word);
    Chain run = chain(c.word);
    PulseLoop& loop = *run.loop;
    EXPECT_EQ(loop.trailingWord(std::vector<int32_t>{2, 3}), c.word);
    const PulseResult result = loop.commitPulse(randomRows(3, 64, 9), 0, false, *run.decoder, *run.cache);
    // Proposed: " the", the word (both strong), the weak " zz", which ends the burst.
    ASSERT_EQ(run.gates.size(), 3u);
    EXPECT_EQ(run.gates[0].token, 2);
    EXPECT_NEAR(run.gates[0].margin, 2.0f, 1e-4f);
    EXPECT_EQ(run.gates[1].token, 3);
    EXPECT_EQ(run.gates[2].token, 4);
    EXPECT_NEAR(run.gates[2].margin, 0.01f, 1e-4f);
    EXPECT_EQ(result.tokens, c.committed);
    EXPECT_EQ(loop.committedTokens(), c.committed);
    EXPECT_EQ(loop.commitStats().lexiconHolds, c.lexiconHolds);
    EXPECT_EQ(loop.commitStats().holds, 1);
    EXPECT_EQ(result.generatedTokens, 3);
    for (size_t i = 0; i < run.gates.size(); ++i) EXPECT_EQ(run.gates[i].committed, i < c.committed.size());
    EXPECT_EQ(run.cache->textCount, int64_t(c.committed.size()));

    // The final pulse commits the rest, weak proposals included, up to the burst limit; nothing
    // committed before changes.
    run.gates.clear();
    const PulseResult last = loop.commitPulse(mx::zeros({1, 0, 64}), 0, true, *run.decoder, *run.cache);
    const auto& all = loop.committedTokens();
    ASSERT_EQ(all.size(), c.committed.size() + 12);
    EXPECT_TRUE(std::equal(c.committed.begin(), c.committed.end(), all.begin()));
    EXPECT_EQ(std::vector<int32_t>(all.begin(), all.begin() + 3), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(last.tokens.size(), 12u);
    EXPECT_GE(loop.commitStats().forced, 1);
    for (const Gate& g : run.gates) EXPECT_TRUE(g.committed);
  }
}

TEST_F(CommitPulseTest, AgreementRepetitionAndTheEndToken) {
  const mx::array audio = randomRows(2, 64, 11), none = mx::zeros({1, 0, 64});
  {
    SCOPED_TRACE("a weak proposal agreed on in three pulses with new audio");
    Chain run = chain("cat");
    run.decoder = chainDecoder({{1, 2, 2.0f}, {1, 3, 1.99f}});  // 1 → 2 by a hair: weak
    PulseLoop& loop = *run.loop;
    const std::vector<std::pair<bool, int64_t>> pulses = {{true, 0}, {false, 0}, {true, 0}, {true, 1}};
    for (const auto& [fresh, agreed] : pulses) {
      run.gates.clear();
      loop.commitPulse(fresh ? audio : none, 0, false, *run.decoder, *run.cache);
      EXPECT_EQ(loop.commitStats().agreed, agreed);
      EXPECT_EQ(run.gates.front().token, 2);
    }
    // Agreed and strong, " the" is no longer the last proposal: the burst goes on past it.
    EXPECT_GT(run.gates.size(), 1u);
  }
  {
    SCOPED_TRACE("two alternating tokens twice end the burst after the fourth");
    Chain run = chain("cat");
    run.decoder = chainDecoder({{1, 2, 2.0f}, {2, 3, 4.0f}});  // 2 ↔ 3, both strong
    run.loop->commitPulse(audio, 0, false, *run.decoder, *run.cache);
    std::vector<int32_t> proposed;
    for (const Gate& g : run.gates) proposed.push_back(g.token);
    EXPECT_EQ(proposed, (std::vector<int32_t>{2, 3, 2, 3}));
    EXPECT_EQ(run.loop->committedTokens(), (std::vector<int32_t>{2, 3, 2}));  // not the last word start
  }
  {
    SCOPED_TRACE("a word and its sentence end repeated in two pulses with new audio");
    Chain run = chain("cat");
    run.decoder = chainDecoder({{1, 2, 2.0f}, {2, 6, 4.0f}, {6, 15, 6.0f}});  // " the", ".", the end
    PulseLoop& loop = *run.loop;
    loop.commitVocab = CommitVocab({{"\xC4\xA0the", 2}, {".", 6}});
    loop.commitSentenceEndPulses = 2;
    const std::vector<std::pair<bool, size_t>> pulses = {{true, 0}, {false, 0}, {true, 1}};
    for (const auto& [fresh, committed] : pulses) {
      loop.commitPulse(fresh ? audio : none, 0, false, *run.decoder, *run.cache);
      EXPECT_EQ(loop.committedTokens().size(), committed);
    }
    EXPECT_EQ(loop.committedTokens(), std::vector<int32_t>{2}) << "the word, not its full stop";
    EXPECT_EQ(loop.commitStats().sentenceEnds, 1);
  }
  {
    SCOPED_TRACE("the end token ends the burst without being proposed");
    Chain run = chain("cat");
    run.decoder = chainDecoder({{1, 2, 2.0f}, {2, 15, 4.0f}});
    const PulseResult result = run.loop->commitPulse(audio, 0, false, *run.decoder, *run.cache);
    ASSERT_EQ(run.gates.size(), 1u);
    EXPECT_EQ(run.gates[0].token, 2);
    EXPECT_TRUE(result.tokens.empty()) << "a single word start commits nothing";
    EXPECT_EQ(result.generatedTokens, 1);
  }
}

// --- Encoder pulses --------------------------------------------------------------------------------

using testing::kTinyEncoder;
using testing::tinyEncoder;

// Noise, loudest in its first half second: the running maximum is reached in the first chunk, so
// every pulse normalises with the same floor.
std::vector<float> loudStart(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::vector<float> samples(n);
  for (size_t i = 0; i < n; ++i) samples[i] = (i < 8000 ? 4.0f : 1.0f) * (normal(random) + 0.1f * std::sin(float(i) * 0.03f));
  return samples;
}

std::unique_ptr<StreamingSession> commitSession(int64_t pulseFrames) {
  auto session = std::make_unique<StreamingSession>(nullptr, tinyEncoder(), nullptr, MelConfig::qwen3ASR,
                                                    std::vector<int32_t>{}, std::vector<int32_t>{},
                                                    std::vector<int32_t>{});
  session->commitMode = true;
  session->commitPulseFrames = pulseFrames;
  return session;
}

// The session's whole mel, normalised with its floor, encoded in one chunk-causal span.
mx::array chunkCausalRecompute(const StreamingSession& session) {
  const int64_t chunks = session.melFrameCount() / 100;
  const SlidingPlan whole(chunks * 100, true, 100, chunks, 0, 0);
  std::vector<float> input(size_t(chunks * 128 * 100), 0.0f);
  fillNormalizedSpan(session.melFrames(), 128, whole, session.melMax().floor(), input, 0);
  return encodeSpan(*tinyEncoder(), mx::array(input.begin(), {1, int32_t(chunks), 128, 100}), std::nullopt, true,
                    std::nullopt);
}

TEST(CommitEncoderPulsesTest, SlidingAndCachedPulsesHandTheRowsOfAChunkCausalRecompute) {
  // Pulses on chunk ends, a span over the whole audio: every row handed comes from complete chunks.
  const std::vector<float> audio = loudStart(4 * 16000 + 40, 5);  // 400 frames
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "span cache" : "span recompute");
    auto session = commitSession(100);
    session->commitLookahead = 0;
    session->slideChunks = 8;
    session->slideChunkCausal = true;
    if (cached) session->spanCache.emplace(kTinyEncoder.nLayers, 8, true);
    std::vector<StreamingSession::SlidingChunkCapture> captures;
    session->onSlidingChunk = [&](const StreamingSession::SlidingChunkCapture& c) { captures.push_back(c); };
    for (size_t at = 0; at < audio.size(); at += 1280)
      session->feed(std::span(audio).subspan(at, std::min<size_t>(1280, audio.size() - at)));
    session->finish();
    ASSERT_EQ(captures.size(), 5u);  // four pulses and the final one
    EXPECT_EQ(captures[0].encoderCutoffSamples, 16040);
    std::vector<mx::array> handed;
    int64_t end = 0;
    for (const auto& c : captures) {
      EXPECT_EQ(c.handStart, end);
      end = c.handEnd;
      EXPECT_EQ(c.hiddens.shape(1), c.handEnd - c.handStart);
      handed.push_back(c.hiddens);
    }
    EXPECT_EQ(end, 52);
    EXPECT_TRUE(captures.back().final);
    EXPECT_EQ(session->rowsHandedTotal(), 52);
    const mx::array rows = mx::concatenate(handed, 1);
    const mx::array expected = chunkCausalRecompute(*session);
    ASSERT_EQ(rows.shape(), expected.shape());
    EXPECT_LE(mx::max(mx::abs(mx::subtract(rows, expected))).item<float>(), 1e-4f);
  }
}

TEST(CommitEncoderPulsesTest, TheChunkWindowPulseAgreesWithTorch) {
  platform::testing::TempFolder dir("commit-window");
  auto session = commitSession(100);
  const std::vector<float> audio = loudStart(16000 + 40, 6);  // 100 frames: one window
  session->feed(audio);
  ASSERT_TRUE(session->lastHandedRows());
  const mx::array handed = *session->lastHandedRows();
  ASSERT_EQ(handed.shape(1), 12);  // only rows whose eight frames have arrived

  std::vector<float> input(128 * 100, 0.0f);
  fillNormalizedChunk(session->melFrames(), 128, 0, 100, 100, session->melMax().floor(), input, 0, 0);
  std::unordered_map<std::string, mx::array> tensors;
  for (const auto& [path, value] : tinyEncoder()->flattened_parameters()) tensors.emplace(path, value);
  tensors.emplace("input.chunks", mx::array(input.begin(), {1, 1, 128, 100}));
  mx::save_safetensors((dir.path() / "tensors.safetensors").string(), tensors);
  const std::string config = R"({"nHeads": 4, "nLayers": 2, "dModel": 64, "nWindow": 50, "nWindowInfer": 800, )"
                             R"("last_chunk_frames": null, "band": [0, 0]})";
  platform::testing::runCommand(std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("engine/encoder_stream/tests/banded_span_reference.py") + "' '" +
                                (dir.path() / "tensors.safetensors").string() + "' '" +
                                (dir.path() / "rows.f32").string() + "' '" + config + "'");
  const auto expected = platform::testing::readFloats(dir.path() / "rows.f32");
  ASSERT_EQ(expected.size(), size_t(13 * 64));
  const std::vector<float> got = mx::astype(handed, mx::float32).to_vector<float>();
  // float32 against float64 through two narrow layers: far below 1e-4.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-4) << i;
}

// --- Commit-mode sessions of a service ---------------------------------------------------------

class CommitServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("commit-service");
    clock_ = new platform::ManualClock();
    const auto vocabulary = testing::qwen3Vocabulary(folder_->path());
    if (!vocabulary) return;
    ::testing::internal::CaptureStderr();
    auto made = InferenceService::make(testing::tinyTowers(64),
                                       {.vocab = *vocabulary / "vocab.json", .commit = InferenceService::CommitConfig{}},
                                       *clock_);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(made.has_value()) << description(made.error());
    service_ = made->release();
    service_->makeTracker = [] { return testing::alwaysVoicedTracker(); };
    phrase_ = new std::vector<float>(testing::spokenPhrase(folder_->path(), "The cat sat on the mat by the door."));
  }
  static void TearDownTestSuite() {
    delete service_;
    delete phrase_;
    delete clock_;
    delete folder_;
  }
  void SetUp() override {
    if (!service_) GTEST_SKIP() << "the Qwen3 tokenizer data is not installed (scripts/setup installs it)";
  }
  void TearDown() override {
    if (service_) service_->sessions().clear();
  }

  struct Outcome {
    PulseLoop::GateOutcome gate;
    bool finishing;
  };
  struct Run {
    std::vector<std::vector<int32_t>> committed;  // after every append, then after finish
    std::vector<std::string> finalized;
    std::vector<Outcome> outcomes;
    PulseLoop::CommitStats stats;
  };
  // One session fed the phrase in appends of the given sizes (cycled), 10 ms of manual clock per 160
  // samples; with a margin, agreement and punctuation never make a proposal strong.
  static Run dictate(const std::vector<size_t>& sizes, std::optional<float> margin,
                     const std::function<void(StreamingSession&)>& configure = nullptr) {
    const auto id = service_->createSession(std::nullopt, std::nullopt, ASRLanguage::english);
    if (!id) throw std::runtime_error(description(id.error()));
    StreamingSession& session = *service_->streamingSession(*id);
    if (configure) configure(session);
    PulseLoop& loop = session.pulseLoop();
    Run run;
    bool finishing = false;
    if (margin) {
      loop.commitMargin = *margin;
      loop.commitAgreePulses = 1000;
      loop.commitPunctTop1 = 1000.0f;
    }
    loop.onGate = [&](const PulseLoop::GateOutcome& g) { run.outcomes.push_back({g, finishing}); };
    const std::vector<float>& audio = *phrase_;
    for (size_t at = 0, i = 0; at < audio.size(); ++i) {
      const size_t n = std::min(sizes[i % sizes.size()], audio.size() - at);
      clock_->advance(std::chrono::milliseconds(n / 16));
      const auto snapshot = service_->append(*id, std::span(audio).subspan(at, n), 16000);
      if (!snapshot) throw std::runtime_error(snapshot.error().description());
      run.committed.push_back(loop.committedTokens());
      run.finalized.push_back(snapshot->finalizedTranscript);
      at += n;
    }
    finishing = true;
    const auto last = service_->finish(*id);
    if (!last) throw std::runtime_error(last.error().description());
    run.committed.push_back(loop.committedTokens());
    run.finalized.push_back(last->finalizedTranscript);
    run.stats = loop.commitStats();
    loop.onGate = nullptr;
    service_->remove(*id);
    return run;
  }

  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline platform::ManualClock* clock_ = nullptr;
  static inline InferenceService* service_ = nullptr;
  static inline std::vector<float>* phrase_ = nullptr;
};

TEST_F(CommitServiceTest, CommittedTextOnlyGrowsHoldsUnsettledProposalsAndIgnoresTheAppendSizes) {
  // Random towers give small logits: the margin that makes about three proposals in four strong.
  const Run probe = dictate({256 * 5}, std::nullopt);
  std::vector<float> margins;
  for (const auto& o : probe.outcomes)
    if (!o.finishing) margins.push_back(o.gate.margin);
  ASSERT_GE(margins.size(), 8u);
  std::ranges::sort(margins);
  const float margin = margins[margins.size() / 4];

  const Run run = dictate({256 * 3, 256 * 7, 256}, margin);
  const Run other = dictate({256 * 16}, margin);
  EXPECT_EQ(run.committed.back(), other.committed.back()) << "the same audio in other appends";
  EXPECT_EQ(run.outcomes.size(), other.outcomes.size());

  for (size_t i = 1; i < run.committed.size(); ++i) {
    const auto& before = run.committed[i - 1];
    const auto& after = run.committed[i];
    ASSERT_GE(after.size(), before.size()) << i;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "append " << i << " took tokens back";
    EXPECT_TRUE(run.finalized[i].starts_with(run.finalized[i - 1])) << i;
  }
  // Before finish only strong proposals are committed (agreement and punctuation are out of reach); a
  // final pulse commits whatever it proposes.
  const CommitVocab& vocab = service_->commitVocab();
  int64_t early = 0;
  for (const auto& o : run.outcomes) {
    if (o.finishing) {
      EXPECT_TRUE(o.gate.committed);
      EXPECT_EQ(o.gate.forced, o.gate.margin < margin || vocab.isPunct(o.gate.token));
    } else if (o.gate.committed) {
      early += 1;
      EXPECT_GE(o.gate.margin, margin);
      EXPECT_FALSE(vocab.isPunct(o.gate.token));
    }
  }
  EXPECT_GT(early, 0) << "something commits before finish";
  EXPECT_GT(run.stats.holds, 0);
  EXPECT_EQ(int64_t(run.stats.delays.size()), int64_t(run.committed.back().size()));
  // Commit mode's text is final as soon as it is committed.
  const std::string text = service_->text(run.committed.back());
  EXPECT_EQ(run.finalized.back(), text.substr(text.find_first_not_of(' ')));
}

TEST_F(CommitServiceTest, EverySessionEncoderPulseAndTheLearnedPulseRunEndToEnd) {
  struct Mode {
    std::string name;
    std::function<void(StreamingSession&)> configure;
  };
  std::vector<std::tuple<std::vector<int32_t>, std::string, bool>> learned;
  const std::vector<Mode> modes = {
      {"chunk window", nullptr},
      {"sliding", [](StreamingSession& s) { s.commitLookahead = 2; }},
      {"span cache",
       [](StreamingSession& s) {
         s.commitLookahead = 2;
         s.spanCache.emplace(1, 4, true);
       }},
      {"learned", [&](StreamingSession& s) {
         s.learnedGate = true;  // no gate weights: the decoder alone speaks or waits
         s.onLearnedPulse = [&](const std::vector<int32_t>& tokens, const std::string& stop, bool final) {
           learned.emplace_back(tokens, stop, final);
         };
       }}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    const Run run = dictate({256 * 4}, std::nullopt, mode.configure);
    for (size_t i = 1; i < run.committed.size(); ++i)
      ASSERT_TRUE(std::equal(run.committed[i - 1].begin(), run.committed[i - 1].end(), run.committed[i].begin()));
    EXPECT_FALSE(run.committed.back().empty()) << "finish commits what is left";
  }
  ASSERT_GE(learned.size(), 2u);
  EXPECT_TRUE(std::get<2>(learned.back()));
  std::vector<int32_t> told;
  for (const auto& [tokens, stop, final] : learned) {
    told.insert(told.end(), tokens.begin(), tokens.end());
    EXPECT_TRUE(stop == "native_stop" || stop == "wait" || stop == "capacity" || stop == "burst_limit") << stop;
  }
  EXPECT_FALSE(told.empty());
}

// --- Learned pulse -------------------------------------------------------------------------------

// A gate of random weights (acoustic projection 16 wide, text 8, classifier 12), or one whose last
// layer always gives `constant`.
std::map<std::string, mx::array> gateTensors(uint64_t seed, std::optional<float> constant = std::nullopt) {
  const auto random = [&](std::vector<int> shape, float scale) {
    return mx::random::normal(shape, mx::float32, 0.0f, scale, mx::random::key(seed++));
  };
  std::map<std::string, mx::array> t = {
      {"encoder_projection.0.weight", random({16, 8192}, 0.02f)}, {"encoder_projection.0.bias", random({16}, 0.1f)},
      {"decoder_projection.weight", random({8, 2048}, 0.03f)},     {"decoder_projection.bias", random({8}, 0.1f)},
      {"classifier.0.weight", random({12, 24}, 0.3f)},             {"classifier.0.bias", random({12}, 0.1f)},
      {"classifier.2.weight", random({1, 12}, 0.5f)},              {"classifier.2.bias", random({1}, 0.1f)}};
  if (constant) {
    t.at("classifier.2.weight") = mx::zeros({1, 12}, mx::float32);
    t.at("classifier.2.bias") = mx::array({*constant});
  }
  return t;
}

TEST(LearnedGateTest, AMissingOrMisshapenTensorIsRefusedByName) {
  auto missing = gateTensors(1);
  missing.erase("decoder_projection.bias");
  auto misshapen = gateTensors(1);
  misshapen.at("encoder_projection.0.weight") = mx::zeros({16, 4096}, mx::float32);
  auto wide = gateTensors(1);
  wide.at("classifier.0.weight") = mx::zeros({12, 25}, mx::float32);
  for (const auto& [tensors, message] :
       std::vector<std::pair<std::map<std::string, mx::array>, std::string>>{
           {missing, "learned gate: no tensor \"decoder_projection.bias\""},
           {misshapen, "learned gate: tensor \"encoder_projection.0.weight\" has shape [16, 4096]"},
           {wide, "learned gate: tensor \"classifier.0.weight\" has shape [12, 25]"}}) {
    const auto gate = LearnedGate::make(tensors);
    ASSERT_FALSE(gate.has_value());
    EXPECT_EQ(gate.error().description(), message);
  }
  EXPECT_TRUE(LearnedGate::make(gateTensors(1)).has_value());
}

TEST(LearnedGateTest, ScoresEqualATorchReference) {
  platform::testing::TempFolder dir("learned-gate");
  auto tensors = gateTensors(7);
  const auto gate = LearnedGate::make(tensors);
  ASSERT_TRUE(gate.has_value()) << gate.error().description();
  // No live audio, fewer than four rows (zeros in front) and more than four (the last four).
  const std::vector<std::optional<int64_t>> live = {std::nullopt, 2, 6, 6, 3, 9};
  std::vector<float> scores;
  for (size_t i = 0; i < live.size(); ++i) {
    std::optional<mx::array> rows;
    if (live[i]) rows = randomRows(*live[i], 2048, 100 + i);
    const mx::array hidden = randomRows(1, 2048, 200 + i);
    scores.push_back(gate->score(hidden, gate->acoustic(rows)));
    if (rows) tensors.emplace("live." + std::to_string(i), *rows);
    tensors.emplace("hidden." + std::to_string(i), hidden);
  }
  mx::save_safetensors((dir.path() / "gate.safetensors").string(), std::unordered_map(tensors.begin(), tensors.end()));
  platform::testing::runCommand(std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("engine/streaming/tests/learned_gate_reference.py") + "' '" +
                                (dir.path() / "gate.safetensors").string() + "' '" + (dir.path() / "g.f32").string() +
                                "' " + std::to_string(live.size()));
  const auto expected = platform::testing::readFloats(dir.path() / "g.f32");
  ASSERT_EQ(expected.size(), live.size());
  int64_t waits = 0;
  for (size_t i = 0; i < live.size(); ++i) {
    EXPECT_NEAR(scores[i], expected[i], 1e-4f * std::max(1.0f, std::abs(expected[i]))) << i;
    EXPECT_EQ(scores[i] <= 0, expected[i] <= 0) << "case " << i << " decides otherwise";
    waits += expected[i] <= 0;
  }
  EXPECT_GT(waits, 0);
  EXPECT_LT(waits, int64_t(live.size()));
}

TEST(LearnedPulseTest, BudgetsStopsAndTheFinalPulse) {
  // Decoder and audio rows 2,048 wide, one layer, a small vocabulary whose last two ids end and wait.
  const Qwen3DecoderConfig config{2048, 1, 4, 2, 64, 256, 512, 1e-6f, 1'000'000.0f, true};
  auto decoder = std::make_shared<Qwen3Decoder>(config);
  testing::randomize(*decoder, 31);
  const auto speak = std::make_shared<const LearnedGate>(*LearnedGate::make(gateTensors(3, 1000.0f)));
  const auto wait = std::make_shared<const LearnedGate>(*LearnedGate::make(gateTensors(3, 0.0f)));
  struct Case {
    std::shared_ptr<const LearnedGate> gate;
    std::optional<int64_t> maxBurst;
    int64_t textSlots;
    bool final;
    size_t emitted;
    std::string stop;
  };
  const std::vector<Case> cases = {
      {speak, 5, 20, false, 5, "burst_limit"}, {speak, 5, 3, false, 3, "capacity"},
      {speak, 0, 20, false, 0, "burst_limit"}, {wait, 5, 20, false, 0, "wait"},  // a score of exactly 0 waits
      {wait, 5, 6, true, 6, "capacity"},                                       // a final pulse never waits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stop << " over " << c.textSlots << (c.final ? " final" : ""));
    auto cache = std::make_shared<RingKVCache>(RingLayout(1, 8, 1, 1, c.textSlots), 1, 2, 64, 1, mx::float32);
    PulseLoop loop;
    loop.initializeScaffold(randomRows(1, 2048, 4), {5}, {6}, *decoder, *cache);
    loop.eosTokenID = 510;
    loop.waitTokenID = 511;
    loop.learnedMaxBurst = c.maxBurst;
    loop.acousticGate = c.gate;
    std::vector<int32_t> told;
    const auto [result, stop] = loop.learnedPulse(randomRows(3, 2048, 5), 0, c.final, *decoder, *cache,
                                                  [&](int32_t token, const mx::array&) { told.push_back(token); });
    EXPECT_EQ(stop, c.stop);
    EXPECT_EQ(result.tokens.size(), c.emitted);
    EXPECT_EQ(loop.committedTokens(), result.tokens);
    EXPECT_EQ(told, result.tokens);
    EXPECT_EQ(cache->textCount, int64_t(c.emitted));
    for (int32_t token : result.tokens) EXPECT_NE(token, 511);
  }
}

}  // namespace
}  // namespace tamsel::engine
