// The driver on a service over tiny random towers: random weights give nonsense text, so these cases
// check the bookkeeping (samples fed and recorded, pulses noted, settings applied and recorded).
#include "engine/driver/dictation_driver.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "engine/driver/dictation_text.h"
#include "engine/driver/recorded_dictation.h"
#include "engine/streaming/tests/tiny_service.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;
using Handoff = EncoderStreamPolicy::Handoff;

std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 0.2f);
  std::vector<float> samples(n);
  for (float& v : samples) v = normal(random);
  return samples;
}

EncoderStreamPolicy policy(std::string_view text) { return *EncoderStreamPolicy::parse(text); }

DictationSetup setupWith(EncoderStreamPolicy encoder = EncoderStreamPolicy::rewindDefault()) {
  return DictationSetup{.encoderPolicy = encoder, .decodePolicy = RewindDecodePolicy::rewindDefault()};
}

PauseRowWeights pauseRows(bool dropOnly) {
  return PauseRowWeights{mx::zeros({64}, mx::float32), mx::zeros({64}, mx::float32), 80, "pause-rows.safetensors",
                         "ab12", dropOnly};
}

class DictationDriverTest : public testing::TinyServiceSuite {
 protected:
  static std::shared_ptr<DictationDriver> driver(DictationSetup setup) {
    auto made = DictationDriver::make(*service_, std::move(setup));
    if (!made) throw std::runtime_error(description(made.error()));
    return *made;
  }
  DictationDriver::RecordingFactory recordingsIn(const fs::path& base) {
    return [this, base](const DictationPolicies& policies) {
      return DictationRecording::open({.base = base, .route = "macos", .build = "test", .policies = policies,
                                       .maxBytesPerDay = 1 << 30, .maxBytesTotal = 1 << 30},
                                      clock_);
    };
  }

  platform::ManualClock clock_;
};

TEST(DictationSetupTest, PulseAtLiveSpeed) {
  const struct {
    const char* policy;
    float speed;
    int64_t pulse;
    Handoff handoff;
  } cases[] = {
      {"ring:4:1:lazy:b2+1:p32", 1.5f, 21, Handoff::lazy}, {"ring:4:1:lazy:b2+1:p32", 2.0f, 16, Handoff::lazy},
      {"ring:4:1:replace:p25", 2.0f, 13, Handoff::replace}, {"ring:4:1:delayed", 2.0f, 50, Handoff::replace},
      {"ring:4:1:lazy:p3", 4.0f, 1, Handoff::lazy},         {"ring:4:1:lazy:p32", 0.5f, 32, Handoff::lazy},
  };
  for (const auto& c : cases) {
    const auto original = policy(c.policy);
    const auto sped = DictationSetup::atLiveSpeed(original, c.speed);
    EXPECT_EQ(sped.pulseFrames, c.pulse) << c.policy << " at " << c.speed;
    EXPECT_EQ(sped.handoff, c.handoff) << c.policy;
    EXPECT_EQ(sped.execution, original.execution);
    EXPECT_EQ(sped.windowChunks, original.windowChunks);
    EXPECT_EQ(sped.rightChunks, original.rightChunks);
    EXPECT_EQ(sped.band, original.band);
  }
  const auto delayed = policy("ring:4:1:delayed");
  EXPECT_EQ(DictationSetup::atLiveSpeed(delayed, 1.0f), delayed);  // speed 1 changes nothing, not even the handoff

  auto setup = setupWith(policy("ring:4:1:lazy:b2+1:p32"));
  setup.liveSpeed = 1.5f;
  setup.encoderPolicy = DictationSetup::atLiveSpeed(setup.encoderPolicy, setup.liveSpeed);
  EXPECT_EQ(setup.realPulseMs(), 315);
  auto plain = setupWith(policy("ring:4:1:delayed"));
  EXPECT_EQ(plain.pulseFrames(), 100);
  EXPECT_EQ(plain.realPulseMs(), 1000);
}

TEST(DictationTextTest, FrozenPrefixFinalAndTerminalCommit) {
  const struct {
    const char* finalized;
    const char* transcript;
    int64_t frozen;
  } prefixes[] = {{"", "hello", 0},         {"heLlo", "hello", 2},       {"hello", "hello", 5},
                  {"a😀b", "a😀c", 3},      {"😀", "😃", 1},              {"über", "übel", 3}};
  for (const auto& c : prefixes) EXPECT_EQ(DictationText::frozenUTF16(c.finalized, c.transcript), c.frozen) << c.finalized;

  EXPECT_EQ(DictationText::final("", "latest"), "latest");
  EXPECT_EQ(DictationText::final(" ", "latest"), " ");
  EXPECT_EQ(DictationText::final("engine", "latest"), "engine");

  EXPECT_EQ(DictationText::terminalCommit("", false), "");
  EXPECT_EQ(DictationText::terminalCommit("", true), "");
  EXPECT_EQ(DictationText::terminalCommit("done", false), "done ");
  EXPECT_EQ(DictationText::terminalCommit("done", true), "done");
}

TEST_F(DictationDriverTest, APulseIsNotedOnlyWhenOneRanAndFinishNotesExactlyOneFinal) {
  auto d = driver(setupWith());
  std::vector<DictationPulse> notes;
  d->onPulse = [&](const DictationPulse& pulse, const TranscriptSnapshot&) { notes.push_back(pulse); };
  int passes = 0, results = 0;
  d->onEncoderPass = [&](const EncoderPassTrace&, const std::optional<PulseResult>& result) {
    ++passes;
    results += result.has_value();
  };

  const auto audio = noise(16000 * 3, 1);
  int64_t lastCount = 0;
  for (size_t at = 0; at < audio.size(); at += 4000) {
    const size_t before = notes.size();
    ASSERT_TRUE(d->append(std::span(audio).subspan(at, 4000)).has_value());
    const auto count = static_cast<int64_t>(d->pulseLoop()->pulseSeconds().size());
    // A note exactly when the pulse count moved, carrying the new count and the samples fed.
    EXPECT_EQ(notes.size() - before, count != lastCount ? 1u : 0u) << at;
    if (count != lastCount) {
      EXPECT_EQ(notes.back().pulse, count);
      EXPECT_EQ(notes.back().audioSamples, static_cast<int64_t>(at + 4000));
      EXPECT_EQ(notes.back().pulseSeconds, d->pulseLoop()->pulseSeconds().back());
      EXPECT_EQ(notes.back().tokens, service_->rawTokens(d->id(), 0));
      EXPECT_FALSE(notes.back().final);
    }
    lastCount = count;
  }
  ASSERT_GT(lastCount, 0);
  EXPECT_GT(passes, 0);
  EXPECT_GT(results, 0);
  EXPECT_TRUE(notes.back().rewind.has_value());
  EXPECT_EQ(d->fed(), 48000);

  const size_t before = notes.size();
  ASSERT_TRUE(d->finish().has_value());
  ASSERT_EQ(notes.size(), before + 1);
  EXPECT_TRUE(notes.back().final);
  d->remove();
  EXPECT_EQ(d->session(), nullptr);
  EXPECT_EQ(d->pulseLoop(), nullptr);
}

TEST_F(DictationDriverTest, AtLiveSpeedTwoTheCallersSamplesAreCountedAndRecordedWhileTheServiceHearsHalf) {
  auto setup = setupWith();
  setup.liveSpeed = 2.0f;
  setup.encoderPolicy = DictationSetup::atLiveSpeed(setup.encoderPolicy, setup.liveSpeed);
  auto d = driver(setup);
  auto recording = d->record("tiny-pack", recordingsIn(folder_->path() / "speed"));
  ASSERT_TRUE(recording);
  ASSERT_EQ(d->recording(), recording);

  const auto audio = noise(16000 * 2 + 1000, 2);
  for (size_t at = 0; at < audio.size(); at += 3300) {
    ASSERT_TRUE(d->append(std::span(audio).subspan(at, std::min<size_t>(3300, audio.size() - at))).has_value());
  }
  ASSERT_TRUE(d->finish().has_value());
  EXPECT_EQ(d->fed(), 33000);
  EXPECT_EQ(service_->sessions().at(d->id())->totalSourceSamples, 16500);  // round(33000 / 2)
  recording->close();
  recording->drain();

  const auto wav = platform::readFileBytes(recording->directory() / "audio.wav", platform::file_limits::table).value();
  ASSERT_EQ(wav.size(), 44u + 4 * audio.size());
  const auto header = DictationRecording::wavHeader(33000);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), wav.begin()));
  EXPECT_EQ(std::memcmp(wav.data() + 44, audio.data(), 4 * audio.size()), 0);

  std::vector<DictationRecord> records;
  std::ifstream in(recording->directory() / "events.jsonl");
  for (std::string line; std::getline(in, line);) records.push_back(DictationRecord::parse(line).value());
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.front().kind, DictationRecord::Kind::session);
  EXPECT_EQ(records.front().liveSpeed, 2.0f);
  EXPECT_EQ(records.front().realPulseMs, 1000);
  EXPECT_EQ(records.front().pack, "tiny-pack");
  EXPECT_EQ(records.back().kind, DictationRecord::Kind::end);
  EXPECT_EQ(records.back().audio, 33000 / 16000.0);
  EXPECT_EQ(records[records.size() - 2].kind, DictationRecord::Kind::final);
  int64_t appended = 0;
  for (const auto& record : records) {
    for (int64_t size : record.appends.value_or(std::vector<int64_t>{})) appended += size;
    if (record.kind == DictationRecord::Kind::pulse) {
      EXPECT_GT(record.audio.value_or(0), 0);
    }
  }
  EXPECT_EQ(appended, 33000);
  d->remove();
}

TEST_F(DictationDriverTest, LanguageOfEachPulseIsTheDetectedOneElseTheForcedOne) {
  for (const std::optional<ASRLanguage> forced : {std::optional<ASRLanguage>(ASRLanguage::english),
                                                  std::optional<ASRLanguage>()}) {
    auto setup = setupWith();
    setup.language = forced;
    auto d = driver(setup);
    int checked = 0;
    d->onPulse = [&](const DictationPulse& pulse, const TranscriptSnapshot& snapshot) {
      ++checked;
      if (snapshot.detectedLanguage) {
        EXPECT_EQ(pulse.detectedLanguage, snapshot.detectedLanguage);
        EXPECT_EQ(pulse.languageSource, "detected");
      } else if (forced) {
        EXPECT_EQ(pulse.detectedLanguage, "English");
        EXPECT_EQ(pulse.languageSource, "forced");
      } else {
        EXPECT_FALSE(pulse.detectedLanguage || pulse.languageSource);
      }
    };
    ASSERT_TRUE(d->append(noise(16000, 3)).has_value());
    ASSERT_TRUE(d->finish().has_value());
    EXPECT_GT(checked, 0);
    d->remove();
  }
}

TEST_F(DictationDriverTest, APrefillBudgetBelowOneIsNeitherAppliedNorRecorded) {
  for (const auto& [budget, applied] : std::vector<std::pair<std::optional<int64_t>, std::optional<int64_t>>>{
           {0, std::nullopt}, {std::nullopt, std::nullopt}, {3, 3}}) {
    auto setup = setupWith();
    setup.prefillRowBudget = budget;
    auto d = driver(setup);
    EXPECT_EQ(d->pulseLoop()->prefillRowBudget, applied);
    EXPECT_EQ(d->policies(std::nullopt).prefillRowBudget, applied);
    d->remove();
  }
}

TEST_F(DictationDriverTest, PoliciesFollowTheSetupAndTheService) {
  auto setup = setupWith(policy("ring:4:1:lazy:b2+1:p32"));
  setup.limit = {ASRLanguage::english, ASRLanguage::german};
  setup.primer = LivePrimer{LivePrimer::Vocabulary{{"Tamsel", "Qwen"}}};
  setup.historyLayout = HistoryLayout::secondTurn;
  setup.adapterPath = "/mods/adapter.safetensors";
  setup.leftContext = LeftContext{.text = "before the caret", .rows = {}};
  setup.leftContextGeneratorPath = "/gen/left.safetensors";
  setup.contextText = "ignored without a section-reading adapter";
  setup.pauseRows = pauseRows(false);
  setup.liveSpeed = 1.5f;
  setup.encoderPolicy = DictationSetup::atLiveSpeed(setup.encoderPolicy, setup.liveSpeed);

  const auto p = DictationDriver::policies(setup, *service_, "pack-label");
  EXPECT_EQ(p.pack, "pack-label");
  EXPECT_EQ(p.encoderPolicy, "ring:4:1:lazy:b2+1:p21");
  EXPECT_EQ(p.decodePolicy, RewindDecodePolicy::rewindDefault().description());
  EXPECT_EQ(p.languages, (std::vector<std::string>{"English", "German"}));
  EXPECT_EQ(p.vocabulary, (std::vector<std::string>{"Tamsel", "Qwen"}));
  EXPECT_FALSE(p.historyText || p.historyPool || p.historyAudio);
  EXPECT_EQ(p.historyLayout, "second-turn");
  EXPECT_EQ(p.leftContext, "before the caret");
  EXPECT_EQ(p.leftContextGenerator, "/gen/left.safetensors");
  EXPECT_FALSE(p.contextText.has_value());
  EXPECT_EQ(p.adapter, "/mods/adapter.safetensors");
  EXPECT_EQ(p.pauseRows, "pause-rows.safetensors");
  EXPECT_EQ(p.pauseRowsSHA256, "ab12");
  EXPECT_EQ(p.pauseRowsFloorMs, 80);
  EXPECT_FALSE(p.weights.has_value());  // a service without a pack folder
  EXPECT_EQ(p.draftHead, false);
  EXPECT_EQ(p.kvDType, mx::dtype_name(service_->kvDType));
  EXPECT_EQ(p.encoderDType, mx::dtype_name(service_->encoderDType));
  EXPECT_EQ(p.liveSpeed, 1.5f);
  EXPECT_EQ(p.realPulseMs, 315);

  auto other = setupWith();
  other.primer = LivePrimer{LivePrimer::History{.text = "earlier", .audio = {0.5f, 0.25f}, .pool = 3}};
  other.pauseRows = pauseRows(true);
  other.contextText = "no adapter";
  const auto q = DictationDriver::policies(other, *service_, std::nullopt);
  EXPECT_FALSE(q.pack || q.languages || q.vocabulary || q.leftContext || q.leftContextGenerator || q.adapter ||
               q.contextText || q.liveSpeed || q.realPulseMs || q.prefillRowBudget);
  EXPECT_EQ(q.historyText, "earlier");
  EXPECT_EQ(q.historyPool, 3);
  EXPECT_EQ(q.historyAudio, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(q.historyLayout, "english");
  EXPECT_EQ(q.pauseRows, "drop");
}

TEST_F(DictationDriverTest, ALiveSpeedThatIsNotAFiniteNumberAboveZeroIsRefusedBeforeAnythingChanges) {
  service_->pauseRows = pauseRows(false);
  for (float speed : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    auto setup = setupWith();
    setup.liveSpeed = speed;
    auto made = DictationDriver::make(*service_, setup);
    ASSERT_FALSE(made.has_value()) << speed;
    EXPECT_TRUE(std::holds_alternative<LiveSpeedError>(made.error()));
    EXPECT_NE(description(made.error()).find("live speed"), std::string::npos);
    EXPECT_TRUE(service_->sessions().empty());
    EXPECT_TRUE(service_->pauseRows.has_value());
  }
  // A valid setup without pause rows clears the service's.
  auto d = driver(setupWith());
  EXPECT_FALSE(service_->pauseRows.has_value());
  // A factory that gives nothing leaves the dictation unrecorded.
  EXPECT_EQ(d->record(std::nullopt, [](const DictationPolicies&) { return nullptr; }), nullptr);
  EXPECT_EQ(d->recording(), nullptr);
  ASSERT_TRUE(d->append(noise(1600, 4)).has_value());
  d->remove();
  EXPECT_FALSE(d->append(noise(1600, 4)).has_value());
  EXPECT_EQ(d->fed(), 1600);
}

TEST_F(DictationDriverTest, ARecordedDictationReplaysInItsChunksToTheSameTokens) {
  auto setup = setupWith(policy("ring:4:1:lazy:b2+1:p32"));
  setup.limit = {ASRLanguage::english, ASRLanguage::german};
  setup.liveSpeed = 1.5f;
  setup.encoderPolicy = DictationSetup::atLiveSpeed(setup.encoderPolicy, setup.liveSpeed);
  auto live = driver(setup);
  auto recording = live->record("tiny", recordingsIn(folder_->path() / "replay"));
  ASSERT_TRUE(recording);
  const auto audio = noise(16000 * 2, 5);
  const std::vector<int64_t> chunks{4000, 1234, 8000, 0, 10766, 8000};
  size_t at = 0;
  for (int64_t size : chunks) {
    ASSERT_TRUE(live->append(std::span(audio).subspan(at, size)).has_value());
    at += size;
  }
  const auto liveFinal = live->finish().value();
  const auto liveTokens = service_->rawTokens(live->id(), 0);
  live->remove();
  recording->close();
  recording->drain();

  const auto recorded = RecordedDictation::read(recording->directory());
  ASSERT_TRUE(recorded.session);
  auto rebuilt = DictationSetup::recorded(*recorded.session, std::nullopt, {});
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().description();
  EXPECT_EQ(rebuilt->encoderPolicy, setup.encoderPolicy);
  EXPECT_EQ(rebuilt->limit, setup.limit);
  EXPECT_EQ(rebuilt->liveSpeed, 1.5f);
  const auto samples = recorded.audio().value().value();
  ASSERT_EQ(samples, audio);
  const auto appends = recorded.appends(static_cast<int64_t>(samples.size()));
  EXPECT_EQ(appends.from, RecordedDictation::Chunking::appends);
  EXPECT_EQ(appends.sizes, chunks);

  auto replay = driver(*rebuilt);
  at = 0;
  for (int64_t size : appends.sizes) {
    ASSERT_TRUE(replay->append(std::span(samples).subspan(at, size)).has_value());
    at += size;
  }
  const auto replayFinal = replay->finish().value();
  EXPECT_EQ(service_->rawTokens(replay->id(), 0), liveTokens);
  EXPECT_EQ(replayFinal.transcript, liveFinal.transcript);
  replay->remove();
}

// A road slower than speech gets the audio that queued meanwhile in one append (the recognition stage
// joins it); there lane 0 decodes once over the append's pulses and the encoder leaves out the passes
// whose rows the next one hands again, while a road that keeps up (appends of 20 ms) decodes at every
// pulse exactly as without the catch-up.
TEST_F(DictationDriverTest, AnAppendOfSeveralPulsesDecodesOnceWhileARoadThatKeepsUpDecodesEveryPulse) {
  const auto audio = noise(16000 * 6, 9);  // 6 s: 18 pulses of 0.32 s
  constexpr int64_t pulse = 5120;
  struct Road {
    std::vector<int32_t> tokens;
    std::string text;
    int64_t passes = 0, skipped = 0, decodes = 0, deferred = 0, audioRows = 0;
    std::vector<std::vector<float>> ring;  // lane 0's keys and values of every layer after the drain
  };
  const auto dictate = [&](bool catchUp, std::vector<int64_t> appends, bool skipPasses = true, bool finalizing = false) {
    auto setup = setupWith(policy("ring:4:1:lazy:b2+1:p32"));
    setup.catchUp = catchUp;
    auto d = driver(setup);
    d->session()->skipsSupersededPasses = catchUp && skipPasses;
    size_t at = 0;
    for (size_t i = 0; at < audio.size(); ++i) {
      const size_t size = std::min<size_t>(appends[std::min(i, appends.size() - 1)], audio.size() - at);
      const auto samples = std::span(audio).subspan(at, size);
      EXPECT_TRUE((finalizing && at + size == audio.size() ? d->appendFinalizing(samples) : d->append(samples)).has_value());
      at += size;
    }
    Road road;
    road.text = d->finish().value().transcript;
    road.tokens = service_->rawTokens(d->id(), 0);
    const auto session = d->session();
    road.passes = session->encoderPasses();
    road.skipped = session->skippedPasses();
    road.decodes = int64_t(session->pulseLoop().pulseSeconds().size());
    road.deferred = session->lane0().deferredPulses;
    road.audioRows = session->pulseLoop().totalAudioRows();
    for (const auto& layer : session->lane0().cache->layers)
      for (const mx::array& a : {layer.keys, layer.values}) road.ring.push_back(mx::astype(a, mx::float32).to_vector<float>());
    d->remove();
    return road;
  };
  const Road unhurried = dictate(false, {320});
  ASSERT_EQ(unhurried.passes, 19);  // 18 pulses and the final pass
  EXPECT_EQ(unhurried.deferred, 0);
  struct Case {
    const char* name;
    bool catchUp;
    std::vector<int64_t> appends;
    int64_t decodes;  // lane 0's pulses, the final pass's included
    bool sameTokens;
    bool finalizing = false;  // the last append is the finalizing one, finish right after it
  };
  const Case cases[] = {
      {"keeps up, gated", true, {320}, unhurried.decodes, true},
      // Without the gate the pulses of an append run one by one: the same road however the audio is split.
      {"behind, ungated", false, {5 * pulse}, unhurried.decodes, true},
      // 5 pulses an append: one decode each of the 4 appends (the last brings 3), then the final pass.
      {"behind by 5 pulses", true, {5 * pulse}, 4 + 1, false},
      // An append of 16 pulses' samples makes 15 due (the 16th frame's window is not whole): 8 pulses'
      // rows, then 7 in two decodes; the next 3 pulses come with appends of 20 ms, one decode each.
      {"behind by 16 pulses", true, {16 * pulse, 320}, 2 + 3 + 1, false},
      // A finalizing append of 4 pulses leaves its decode to the final pass.
      {"behind by 5 pulses, then the release", true, {5 * pulse}, 3 + 1, false, true},
      // One of less than a pulse decodes as any other: a road that keeps up stays the unhurried road.
      {"keeps up, then the release", true, {320}, unhurried.decodes, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Road road = dictate(c.catchUp, c.appends, true, c.finalizing);
    EXPECT_EQ(road.passes + road.skipped, unhurried.passes);
    EXPECT_EQ(road.skipped > 0, c.catchUp && !c.sameTokens);
    EXPECT_EQ(road.decodes, c.decodes);
    EXPECT_EQ(road.decodes + road.deferred + road.skipped, unhurried.decodes);
    // Every row of the audio reached the decoder, deferred or not.
    EXPECT_EQ(road.audioRows, unhurried.audioRows);
    if (c.sameTokens) {
      EXPECT_EQ(road.tokens, unhurried.tokens);
      EXPECT_EQ(road.text, unhurried.text);
    } else {
      // The passes left out change nothing the decoder sees: the same road with every pass run.
      const Road everyPass = dictate(c.catchUp, c.appends, false, c.finalizing);
      EXPECT_EQ(everyPass.skipped, 0);
      EXPECT_EQ(everyPass.passes, unhurried.passes);
      EXPECT_EQ(road.tokens, everyPass.tokens);
      EXPECT_EQ(road.text, everyPass.text);
      EXPECT_EQ(road.ring, everyPass.ring);
    }
  }
}

}  // namespace
}  // namespace tamsel::engine
