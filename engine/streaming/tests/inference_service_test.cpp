// Sessions of the service on tiny random towers: creation and its refusals, the append checks, finish,
// reset, remove, lane snapshots, and the audio that reaches the streaming session.
#include "engine/streaming/inference_service.h"

#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/streaming/tests/tiny_service.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using platform::Uuid;

class InferenceServiceTest : public testing::TinyServiceSuite {
 protected:
  static Uuid session(InferenceService::PrimedSessionOptions options = {}) {
    auto id = service_->createPrimedSession(options);
    if (!id) throw std::runtime_error(description(id.error()));
    return *id;
  }
  static SessionState& state(const Uuid& id) { return *service_->sessions().at(id); }
};

using testing::noise;

// What an append may change, to compare before and after a refusal.
struct Counters {
  int64_t totalSourceSamples;
  std::optional<int64_t> sourceRate;
  int64_t fed;
  int64_t scheduled;
  bool finished;
  bool operator==(const Counters&) const = default;
};
Counters countersOf(const SessionState& s) {
  return {s.totalSourceSamples, s.sourceRate, s.session->pcmCount(), s.scheduledSource16k, s.finished};
}

TEST_F(InferenceServiceTest, AppendRefusalsNameTheirCauseAndChangeNothing) {
  const Uuid finished = session(), rated = session(), capped = session();
  ASSERT_TRUE(service_->append(finished, noise(1600, 1), 16000).has_value());
  ASSERT_TRUE(service_->finish(finished).has_value());
  ASSERT_TRUE(service_->append(rated, noise(4800, 2), 48000).has_value());
  // Exactly 1800.0 s is accepted; set the counter near it instead of feeding half an hour.
  state(capped).totalSourceSamples = 1800 * 16000 - 160;
  ASSERT_TRUE(service_->append(capped, noise(160, 3), 16000).has_value());
  const Uuid unknown = Uuid::random();

  struct Case {
    Uuid session;
    std::vector<float> samples;
    int64_t rate;
    std::string text;
  };
  const std::vector<Case> cases{
      {unknown, noise(10, 4), 16000, "Unknown session " + unknown.uuidString()},
      {finished, noise(10, 4), 16000, "Session already finished; appends are rejected until reset"},
      {rated, noise(10, 4), 24000, "Source sample rate changed mid-utterance: 48000 -> 24000 Hz"},
      {rated, {}, 44100, "Unsupported source sample rate 44100 Hz (supported: 16000, 24000, 48000)"},
      {capped, noise(1, 4), 16000, "Utterance exceeds the 1800s session duration cap; start a new session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const bool known = service_->sessions().contains(c.session);
    const auto before = known ? countersOf(state(c.session)) : Counters{};
    const auto result = service_->append(c.session, c.samples, c.rate);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), c.text);
    if (known) {
      EXPECT_EQ(countersOf(state(c.session)), before);
    }
  }
  // Three 16-bit bytes are refused before the session is looked up.
  const std::vector<uint8_t> odd{1, 2, 3};
  const auto pcm = service_->appendPCM16(unknown, odd, 16000);
  ASSERT_FALSE(pcm.has_value());
  EXPECT_EQ(pcm.error().description(), "Invalid PCM16 input: odd byte count 3");
  EXPECT_EQ(state(capped).totalSourceSamples, 1800 * 16000);
}

TEST_F(InferenceServiceTest, EmptyAppendsAndRateChangesAcrossAReset) {
  const Uuid id = session();
  EXPECT_FALSE(service_->append(id, {}, 22050).has_value());
  ASSERT_TRUE(service_->append(id, {}, 48000).has_value());
  EXPECT_FALSE(state(id).sourceRate);  // an empty append fixes no rate
  ASSERT_TRUE(service_->append(id, noise(480, 5), 48000).has_value());
  EXPECT_FALSE(service_->append(id, noise(240, 5), 24000).has_value());
  service_->reset(id);
  EXPECT_FALSE(state(id).resampler);
  ASSERT_TRUE(service_->append(id, noise(240, 5), 24000).has_value());
  EXPECT_EQ(state(id).sourceRate, 24000);
}

TEST_F(InferenceServiceTest, AHistoryWindowLiftsTheDurationCap) {
  const Uuid id = session({.historySeconds = 20.0});
  state(id).totalSourceSamples = 1800 * 16000;
  EXPECT_TRUE(service_->append(id, noise(160, 6), 16000).has_value());
}

TEST_F(InferenceServiceTest, FinishResetAndRemove) {
  const Uuid id = session();
  ASSERT_TRUE(service_->append(id, noise(8000, 7), 16000).has_value());
  const auto first = service_->finish(id);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(service_->streamingSession(id)->finished());
  EXPECT_EQ(service_->finish(id), first);
  EXPECT_EQ(first->finalizedTranscript, first->transcript);
  service_->reset(id);
  EXPECT_FALSE(service_->streamingSession(id)->finished());
  EXPECT_EQ(service_->streamingSession(id)->pcmCount(), 0);
  EXPECT_EQ(state(id).voiceActivity.scores().size(), 0u);
  EXPECT_EQ(service_->snapshot(id, 0)->vad.state, "waiting");
  // Source positions keep counting across a reset.
  EXPECT_EQ(state(id).scheduledSource16k, 8000);
  ASSERT_TRUE(service_->append(id, noise(160, 7), 16000).has_value());

  const Uuid unknown = Uuid::random();
  service_->reset(unknown);
  service_->remove(unknown);
  EXPECT_EQ(service_->finish(unknown).error(), InferenceError::sessionNotFound(unknown));
  service_->remove(id);
  EXPECT_FALSE(service_->sessions().contains(id));
  EXPECT_FALSE(service_->streamingSession(id));
  EXPECT_FALSE(service_->voiceTrace(id));
  EXPECT_TRUE(service_->rawTokens(id, 0).empty());
}

TEST_F(InferenceServiceTest, FinishingWithoutAudioLeavesTheStreamingSessionOpen) {
  const Uuid id = session();
  const auto snapshot = service_->finish(id);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->transcript, "");
  EXPECT_EQ(snapshot->vad.state, "waiting");
  EXPECT_FALSE(service_->streamingSession(id)->finished());
}

TEST_F(InferenceServiceTest, LaneSnapshotsAndTheVoiceGate) {
  const Uuid id = session();
  const auto lane7 = service_->snapshot(id, 7);
  ASSERT_FALSE(lane7.has_value());
  EXPECT_EQ(lane7.error().description(), "Unknown lane 7");
  ASSERT_TRUE(service_->append(id, noise(1000, 8), 16000).has_value());
  auto snapshot = service_->snapshot(id, 0);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->vad.frames, 3);  // 1000 samples complete three 256-sample frames
  EXPECT_EQ(snapshot->vad.state, "waiting");
  EXPECT_EQ(service_->streamingSession(id)->pcmCount(), 0);
  // The fifth voiced frame confirms speech: everything held is released from its start.
  ASSERT_TRUE(service_->append(id, noise(500, 9), 16000).has_value());
  snapshot = service_->snapshot(id, 0);
  EXPECT_EQ(snapshot->vad.state, "active");
  EXPECT_EQ(service_->streamingSession(id)->pcmCount(), 1500);
  const auto trace = service_->voiceTrace(id);
  ASSERT_TRUE(trace.has_value());
  EXPECT_EQ(trace->scores, state(id).voiceActivity.scores());
  EXPECT_EQ(trace->transitions, (std::vector<VoiceTrace::Transition>{{0, "active"}}));
  EXPECT_EQ(nlohmann::json::parse(trace->json())["frameSamples"], 256);
}

TEST_F(InferenceServiceTest, ResampledAndSixteenBitAudioReachesTheSessionAsOneConversion) {
  const std::vector<float> audio = noise(24000, 9);
  for (int64_t rate : {24000, 48000}) {
    SCOPED_TRACE(rate);
    const Uuid id = session();
    std::mt19937 random{unsigned(rate)};
    std::uniform_int_distribution<size_t> size(1, 3000);
    for (size_t at = 0; at < audio.size();) {
      const size_t n = std::min(size(random), audio.size() - at);
      ASSERT_TRUE(service_->append(id, std::span(audio).subspan(at, n), rate).has_value());
      at += n;
    }
    ASSERT_TRUE(service_->finish(id).has_value());
    PCMResampler whole(rate);
    auto expected = whole.append(audio);
    const auto tail = whole.flush();
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(service_->streamingSession(id)->pcmBuffer(), expected);
    EXPECT_EQ(state(id).sessionFed16k, int64_t(expected.size()));
  }
  // 16-bit bytes convert to the floats they stand for; 16 kHz passes unchanged.
  std::vector<uint8_t> bytes(4000);  // 2000 samples: past the five frames that confirm speech
  std::mt19937 random(3);
  for (auto& b : bytes) b = uint8_t(random());
  const Uuid pcm = session();
  ASSERT_TRUE(service_->appendPCM16(pcm, bytes, 16000).has_value());
  EXPECT_EQ(service_->streamingSession(pcm)->pcmBuffer(), pcm16ToFloat(bytes));
}

TEST_F(InferenceServiceTest, ASpeechPrimerIsFedAheadOfTheFirstLiveAudio) {
  const std::vector<float> primer = noise(8000, 10), live = noise(1600, 11);
  const Uuid id = session({.primer = LivePrimer{LivePrimer::Speech{primer}}, .sourceStart = 32000});
  EXPECT_EQ(state(id).scheduledSource16k, 32000);
  ASSERT_TRUE(service_->append(id, {}, 16000).has_value());  // an empty append feeds nothing
  EXPECT_EQ(service_->streamingSession(id)->pcmCount(), 0);
  ASSERT_TRUE(service_->append(id, live, 16000).has_value());
  std::vector<float> expected = primer;
  expected.insert(expected.end(), live.begin(), live.end());
  EXPECT_EQ(service_->streamingSession(id)->pcmBuffer(), expected);
  EXPECT_EQ(state(id).scheduledSource16k, 32000 + 1600);  // the primer lies at −8000 … −1
  EXPECT_EQ(service_->voiceTrace(id)->transitions.front().sample, -8000);
  EXPECT_FALSE(state(id).pendingSpeechPrimer);
  // An empty speech primer is ignored.
  EXPECT_FALSE(state(session({.primer = LivePrimer{LivePrimer::Speech{}}})).pendingSpeechPrimer);
}

TEST_F(InferenceServiceTest, CreationSizesTheRingAndConfiguresLaneZero) {
  const Uuid plain = session();
  const auto& cache = *service_->streamingSession(plain)->lane0().cache;
  EXPECT_EQ(cache.layout(), RingLayout(4, 104, 6, 0, 64));  // no language: an empty task prefix
  EXPECT_EQ(cache.dtype(), mx::bfloat16);
  EXPECT_EQ(cache.nLayers(), service_->decoder->config.nLayers);
  const auto& loop = service_->streamingSession(plain)->pulseLoop();
  EXPECT_EQ(loop.eosTokenID, 151645);
  EXPECT_EQ(loop.rewindDepth, 8);
  EXPECT_EQ(loop.maxTokensPerPulse, 45);
  EXPECT_TRUE(loop.headerAfterPrefix);
  EXPECT_TRUE(state(plain).primary.writesHeader);
  EXPECT_FALSE(state(plain).primary.prefixOpensHeader);
  EXPECT_EQ(service_->streamingSession(plain)->encoderPolicy(), EncoderStreamPolicy::rewindDefault());
  EXPECT_EQ(service_->streamingSession(plain)->encoderDType(), mx::bfloat16);
  EXPECT_EQ(service_->streamingSession(plain)->taskPrefixIDs, std::vector<int32_t>{});

  const auto policy = *EncoderStreamPolicy::parse("recompute:2:0:delayed");
  RewindDecodePolicy decode = RewindDecodePolicy::rewindDefault();
  decode.textSlots = 30;
  service_->kvDType = mx::float16;
  const Uuid english = session({.encoderPolicy = policy, .decodePolicy = decode, .language = ASRLanguage::english,
                                .audioSlots = 52});
  service_->kvDType = mx::bfloat16;
  const auto& session = *service_->streamingSession(english);
  EXPECT_EQ(session.lane0().cache->layout(), RingLayout(4, 52, 6, 3, 30));
  EXPECT_EQ(session.lane0().cache->dtype(), mx::float16);
  EXPECT_EQ(session.taskPrefixIDs, (std::vector<int32_t>{11528, 6364, 151704}));
  EXPECT_EQ(session.encoderPolicy(), policy);
  EXPECT_FALSE(session.pulseLoop().headerAfterPrefix);
  EXPECT_FALSE(state(english).primary.writesHeader);
  EXPECT_FALSE(service_->lastPrimerReuse.rows);
}

TEST_F(InferenceServiceTest, SettingsOutsideTheirLimitsAreRefusedBeforeAnythingIsEntered) {
  RewindDecodePolicy narrow = RewindDecodePolicy::rewindDefault();
  narrow.textSlots = 8;
  struct Case {
    InferenceService::PrimedSessionOptions options;
    std::string text;
  };
  // parse() gives nothing for a text it refuses; the cases' texts all parse.
  const std::vector<Case> cases{
      {{.encoderPolicy = EncoderStreamPolicy::parse("recompute:9:0:delayed")},
       "encoder policy recompute:9:0:delayed spans more chunks than the encoder's window of 8"},
      {{.encoderPolicy = EncoderStreamPolicy::parse("recompute:4:1:lazy:b6+3")},
       "encoder policy recompute:4:1:lazy:b6+3 spans more chunks than the encoder's window of 8"},
      {{.encoderPolicy = EncoderStreamPolicy::parse("ring:4:1:lazy:b2+1:p150")},
       "encoder policy ring:4:1:lazy:b2+1:p150 pulses every 150 frames, outside 1 … 100"},
      {{.decodePolicy = narrow}, "decode policy of 8 text slots leaves no room beyond the drain text reserve of 8"},
      {{.audioSlots = 0}, "a session ring needs at least one audio slot, not 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(c.options.encoderPolicy || c.options.decodePolicy || c.options.audioSlots);
    const auto id = service_->createPrimedSession(c.options);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(description(id.error()), c.text);
    EXPECT_TRUE(service_->sessions().empty());
  }
  // No frame scorer, no tracker: creation fails and enters nothing.
  const auto makeTracker = service_->makeTracker;
  service_->makeTracker = [] { return std::optional<VoiceActivityTracker>(); };
  const auto id = service_->createSession(std::nullopt, std::nullopt, std::nullopt);
  service_->makeTracker = makeTracker;
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(description(id.error()), "no voice-activity tracker: its frame scorer could not be created");
  EXPECT_TRUE(service_->sessions().empty());
}

TEST_F(InferenceServiceTest, LanguageLimitsSetHeaderNamesAndScriptBiasOnTheLane) {
  const Uuid id = session();
  const std::vector<ASRLanguage> languages{ASRLanguage::german, ASRLanguage::english};
  service_->limitLanguages(id, 0, languages);
  const auto& loop = service_->streamingSession(id)->pulseLoop();
  EXPECT_EQ(loop.headerNames(), (std::vector<int32_t>{5938, 6364, 2240}));
  EXPECT_EQ(loop.scriptBias(), service_->scriptBias(languages));
  service_->limitLanguages(id, 3, languages);  // an unknown lane is ignored
  service_->limitLanguages(id, 0, {});
  EXPECT_TRUE(loop.headerNames().empty());
  EXPECT_TRUE(loop.scriptBias().empty());
}

TEST_F(InferenceServiceTest, VisibleTextNamesTokensWithoutBytes) {
  const std::vector<int32_t> tokens{151644, 999999, 2, 0, 151704};
  EXPECT_EQ(service_->visibleText(tokens), "<|im_start|><|999999|>aba<asr_text>");
}

// Random appends, finishes and resets over a few sessions against a model of the rules: every refusal is
// the one the rules predict, and the streaming session holds exactly the converted audio.
TEST_F(InferenceServiceTest, RandomOperationsFollowTheAppendRules) {
  struct Model {
    Uuid id;
    std::optional<int64_t> rate{};
    bool finished = false;
    std::optional<PCMResampler> resampler{};
    std::vector<float> fed{};
  };
  std::vector<Model> models(3);
  for (auto& m : models) m.id = session();
  std::mt19937 random(2024);
  const int64_t rates[] = {16000, 24000, 48000, 44100};
  for (int step = 0; step < 300; ++step) {
    Model& m = models[random() % models.size()];
    const unsigned op = random() % 10;
    if (op == 0) {
      service_->reset(m.id);
      m = Model{m.id};
    } else if (op == 1) {
      ASSERT_TRUE(service_->finish(m.id).has_value());
      if (!m.finished && m.resampler) {
        const auto tail = m.resampler->flush();
        m.fed.insert(m.fed.end(), tail.begin(), tail.end());
      }
      m.finished = true;
    } else {
      const int64_t rate = rates[random() % 4];
      const auto samples = noise(random() % 900, unsigned(step));
      const auto result = service_->append(m.id, samples, rate);
      std::optional<InferenceError> expected;
      if (m.finished) expected = InferenceError::sessionFinished();
      else if (rate == 44100) expected = InferenceError::unsupportedSampleRate(rate);
      else if (!samples.empty() && m.rate && *m.rate != rate) expected = InferenceError::sourceRateChanged(*m.rate, rate);
      ASSERT_EQ(result.has_value(), !expected) << step;
      if (expected) {
        EXPECT_EQ(result.error(), *expected) << step;
        continue;
      }
      if (samples.empty()) continue;
      m.rate = rate;
      if (rate == 16000) {
        m.fed.insert(m.fed.end(), samples.begin(), samples.end());
      } else {
        if (!m.resampler) m.resampler.emplace(rate);
        const auto out = m.resampler->append(samples);
        m.fed.insert(m.fed.end(), out.begin(), out.end());
      }
    }
    // Until speech is confirmed (five frames) the audio waits; then all of it reaches the session.
    const SessionState& st = state(m.id);
    if (st.voiceScheduleState == VoiceScheduleState::waiting) {
      ASSERT_EQ(service_->streamingSession(m.id)->pcmCount(), 0) << step;
      if (!m.finished) {
        ASSERT_EQ(st.waitingPCM, m.fed) << step;
      }
    } else {
      ASSERT_EQ(service_->streamingSession(m.id)->pcmBuffer(), m.fed) << step;
    }
  }
}

TEST(InferenceServiceCommitTest, CommitModeSessionsTakeAThreeTokenPrefixOnly) {
  platform::testing::TempFolder folder("inference-service-commit");
  auto service = testing::tinyPackService(folder.path() / "pack", {.commit = InferenceService::CommitConfig{}});
  const auto refused = service->createSession(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(description(refused.error()),
            "a commit-mode session takes a three-token task prefix, no primer and no adapter; this one has 0 tokens");
  EXPECT_TRUE(service->sessions().empty());
  const auto id = service->createSession(std::nullopt, std::nullopt, ASRLanguage::french);
  ASSERT_TRUE(id.has_value()) << description(id.error());
  const auto& session = *service->streamingSession(*id);
  EXPECT_TRUE(session.commitMode);
  EXPECT_EQ(session.commitPulseFrames, 24);
  EXPECT_EQ(session.lane0().cache->layout(), RingLayout(4, 104, 6, 3, 45));
  EXPECT_EQ(session.lane0().cache->dtype(), mx::float16);
  EXPECT_EQ(session.pulseLoop().commitMargin, 6.0f);
  EXPECT_EQ(session.pulseLoop().lexicon, service->lexicon());
  EXPECT_FALSE(session.commitLookahead);
}

}  // namespace
}  // namespace tamsel::engine

namespace tamsel::engine {
namespace {

// Random feeds, finishes and resets under policies of every shape the parser takes: once the service has
// accepted a policy, no sequence of calls trips a streaming-session check, and every row of the audio
// reaching the session gets handed.
TEST_F(InferenceServiceTest, AcceptedPoliciesSurviveRandomFeedsFinishesAndResets) {
  std::mt19937 random(31);
  std::vector<std::string> texts = {"ring:4:1:lazy:b2+1", "recompute:4:1:lazy:b1+1", "ring:4:1:replace:p32",
                                    "ring:4:1:lazy:b2+1:p32", "ring:4:1:b2+1", "recompute:4:0:lazy:p8", "ring:3:1",
                                    "ring:4:1:lazy:b2+1:p+007", "recompute:9:0:delayed", "ring:4:1:lazy:p150"};
  const char* executions[] = {"ring", "recompute"};
  const char* handoffs[] = {"delayed", "replace", "lazy"};
  const char* bands[] = {"", ":b0+0", ":b1+0", ":b2+1", ":b1+2"};
  const char* pulses[] = {"", ":p1", ":p13", ":p50", ":p100"};
  for (int i = 0; i < 20; ++i) {
    const int64_t window = 1 + int64_t(random() % 8);
    texts.push_back(std::string(executions[random() % 2]) + ":" + std::to_string(window) + ":" +
                    std::to_string(random() % window) + ":" + handoffs[random() % 3] + bands[random() % 5] +
                    pulses[random() % 5]);
  }
  int accepted = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto policy = EncoderStreamPolicy::parse(text);
    if (!policy) continue;
    auto id = service_->createPrimedSession({.encoderPolicy = *policy});
    if (!id) continue;
    ++accepted;
    const auto streaming = service_->streamingSession(*id);
    for (int step = 0; step < 12; ++step) {
      const unsigned op = random() % 10;
      if (op == 0) {
        service_->reset(*id);
      } else if (op == 1) {
        ASSERT_TRUE(service_->finish(*id).has_value());
        if (streaming->finished()) {
          const int64_t frames = streaming->melFrameCount(), m = streaming->encoderChunkFrames;
          EXPECT_EQ(streaming->rowsHandedRewind(), frames / m * streaming->rowsPerChunk() + (frames % m + 7) / 8);
        }
        service_->reset(*id);
      } else {
        ASSERT_TRUE(service_->append(*id, noise(random() % 6000, unsigned(step)), 16000).has_value());
      }
    }
  }
  EXPECT_GT(accepted, 15);
}

}  // namespace
}  // namespace tamsel::engine

namespace tamsel::engine {
namespace {

TEST_F(InferenceServiceTest, SessionsTakeTheServicesPauseRowsWhenTheyFit) {
  const int64_t width = service_->encoder->config.outputDim;
  service_->pauseRows = PauseRowWeights::fromArrays(mx::zeros({int(width)}), mx::ones({int(width)}), 400, "fits");
  EXPECT_TRUE(service_->streamingSession(session())->pauseRowCounts().has_value());
  service_->pauseRows = PauseRowWeights::fromArrays(mx::zeros({3}), mx::ones({3}), 400, "narrow");
  const auto refused = service_->createPrimedSession({});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(description(refused.error()),
            "narrow: pause rows of width 3 for encoder rows of width " + std::to_string(width));
  service_->pauseRows.reset();
  EXPECT_FALSE(service_->streamingSession(session())->pauseRowCounts().has_value());
}

}  // namespace
}  // namespace tamsel::engine

namespace tamsel::engine {
namespace {

// Audio and text of a span of lane 0's transcript, and the audio since a token: from the end of the pulse
// before the first token's (less the lead) to the end of the last token's pulse, or to the newest audio.
TEST_F(InferenceServiceTest, SpeechPairsAndAudioSinceATranscriptToken) {
  const Uuid id = session();
  const auto audio = noise(40000, 21);
  ASSERT_TRUE(service_->append(id, audio, 16000).has_value());
  const PulseLoop& loop = service_->streamingSession(id)->pulseLoop();
  const int64_t body = service_->header(state(id).primary).bodyToken;
  const int64_t n = int64_t(loop.committedTokens().size()) - body;
  ASSERT_GE(n, 2) << "the tiny model decodes some text";
  const auto rowSample = [](int64_t rows) { return rows / 13 * 16000 + rows % 13 * 1280; };
  const auto endOf = [&](int64_t pulse) {
    return pulse < 0 ? 0 : rowSample(loop.pulseAudioEnd()[size_t(pulse)]);
  };
  const int64_t last = body + n - 1;
  const auto pair = service_->speechPair(id, n - 1, n, 0.25);
  ASSERT_TRUE(pair.has_value());
  const int64_t start = std::max<int64_t>(0, endOf(loop.tokenPulseStamps()[size_t(last)] - 1) - 4000);
  const int64_t end = std::min<int64_t>(endOf(loop.tokenPulseStamps()[size_t(last)]), int64_t(audio.size()));
  EXPECT_EQ(pair->audio, std::vector<float>(audio.begin() + start, audio.begin() + end));
  EXPECT_EQ(pair->text, service_->text(std::span(loop.committedTokens()).subspan(size_t(last), 1)));

  EXPECT_FALSE(service_->speechPair(id, 1, 1, 0));
  EXPECT_FALSE(service_->speechPair(id, 0, n + 1, 0));
  EXPECT_FALSE(service_->speechPair(Uuid::random(), 0, 1, 0));
  EXPECT_TRUE(service_->audioSince(id, n, 0).empty());
  EXPECT_EQ(service_->audioSince(id, n - 1, 0.25), std::vector<float>(audio.begin() + start, audio.end()));
  EXPECT_EQ(service_->audioSince(id, 0, 100.0), audio) << "the lead stops at the first sample";
}

TEST_F(InferenceServiceTest, TheEncoderPassObserverHearsLaneZerosResultOfThePass) {
  const Uuid id = session();
  const auto streaming = service_->streamingSession(id);
  std::vector<PulseResult> pulses;
  std::vector<std::optional<PulseResult>> passes;
  streaming->lanes.front()->onPulse = [&](const PulseResult& r) { pulses.push_back(r); };
  streaming->onEncoderPass = [&](const EncoderPassTrace&, const std::optional<PulseResult>& r) { passes.push_back(r); };
  const auto audio = noise(40000, 22);
  for (size_t at = 0; at < audio.size(); at += 3000)
    ASSERT_TRUE(service_->append(id, std::span(audio).subspan(at, std::min<size_t>(3000, audio.size() - at)), 16000));
  ASSERT_TRUE(service_->finish(id).has_value());
  streaming->onEncoderPass = nullptr;
  streaming->lanes.front()->onPulse = nullptr;
  ASSERT_FALSE(passes.empty());
  // Each present result is lane 0's pulse of that pass, in order; the drain's pulses come after the passes.
  size_t next = 0;
  for (const auto& r : passes) {
    if (!r) continue;
    ASSERT_LT(next, pulses.size());
    EXPECT_EQ(r->pulseIndex, pulses[next].pulseIndex);
    EXPECT_EQ(r->tokens, pulses[next].tokens);
    EXPECT_EQ(r->rewindDepth, pulses[next].rewindDepth);
    ++next;
  }
  EXPECT_GT(next, 0u);
  EXPECT_LE(next, pulses.size());
}

}  // namespace
}  // namespace tamsel::engine
