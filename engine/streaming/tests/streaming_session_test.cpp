// The streaming session on a tiny random encoder: mel frames as the audio arrives (against the numpy
// reference), the rewind pulses' schedule and hands, independence from how the audio is split,
// finish, reset, history trimming and the setting rules.
#include "engine/streaming/streaming_session.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unordered_map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/audio/mel_frontend.h"
#include "engine/diagnostics/numerics_dump.h"
#include "engine/encoder_stream/encoder_stream_passes.h"
#include "engine/streaming/tests/tiny_service.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using testing::kTinyEncoder;
using testing::tinyEncoder;

std::unique_ptr<StreamingSession> makeSession(const std::string& policy = "recompute:4:0:delayed") {
  auto session = std::make_unique<StreamingSession>(nullptr, tinyEncoder(), nullptr, MelConfig::qwen3ASR,
                                                    std::vector<int32_t>{}, std::vector<int32_t>{},
                                                    std::vector<int32_t>{});
  session->setEncoderPolicy(*EncoderStreamPolicy::parse(policy));
  return session;
}

// Noise under a slow swell, louder in its second half, so the running maximum rises mid-stream.
std::vector<float> swell(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::vector<float> samples(n);
  for (size_t i = 0; i < n; ++i) {
    const float gain = i < n / 2 ? 1.0f : 4.0f;
    samples[i] = gain * (normal(random) + 0.1f * std::sin(float(i) * 0.05f));
  }
  return samples;
}

// What a pass shows of its schedule and hand.
struct Pulse {
  int64_t pass, chunk, frames, settledAfter, handStart, handEnd, replaced;
  bool operator==(const Pulse&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Pulse& p) {
  return out << "{pass " << p.pass << ", chunk " << p.chunk << "/" << p.frames << ", settled " << p.settledAfter
             << ", hands " << p.handStart << ".." << p.handEnd << ", replaces " << p.replaced << "}";
}

struct PassLog {
  std::vector<EncoderPassTrace> traces;
  std::vector<std::vector<float>> handed;  // each pass's handed rows
  std::vector<Pulse> pulses() const {
    std::vector<Pulse> out;
    for (const auto& t : traces)
      out.push_back({t.pass, t.newestChunk, t.newestFrames, t.settledAfter, t.handStartRow, t.handEndRow, t.replacedRows});
    return out;
  }
};

// Records every pass of `session`.
void observe(StreamingSession& session, PassLog& run) {
  session.onEncoderPass = [&session, &run](const EncoderPassTrace& trace, const std::optional<PulseResult>&) {
    run.traces.push_back(trace);
    run.handed.push_back(mx::astype(*session.lastHandedRows(), mx::float32).to_vector<float>());
  };
}

// Feeds `audio` in blocks of `block` samples (0: one block) and finishes when asked.
PassLog feedAll(StreamingSession& session, const std::vector<float>& audio, size_t block, bool finish) {
  PassLog run;
  observe(session, run);
  if (block == 0) block = audio.size();
  for (size_t at = 0; at < audio.size(); at += block)
    session.feed(std::span(audio).subspan(at, std::min(block, audio.size() - at)));
  if (finish) session.finish();
  session.onEncoderPass = nullptr;
  return run;
}

TEST(StreamingSessionMel, FramesArriveOnceTheirWindowHas) {
  for (auto [samples, frames] : std::vector<std::pair<size_t, int64_t>>{
           {0, 0}, {40, 0}, {150, 0}, {199, 0}, {200, 1}, {359, 1}, {360, 2}, {16000, 99}}) {
    auto session = makeSession();
    session->feed(std::vector<float>(samples, 0.1f));
    EXPECT_EQ(session->melFrameCount(), frames) << samples << " samples";
  }
}

TEST(StreamingSessionMel, MatchesTheNumpyReferenceNormalisedOverTheRunningMaximum) {
  platform::testing::TempFolder dir("session-mel");
  const std::vector<float> audio = swell(9000, 3);
  auto session = makeSession();
  for (size_t at = 0; at < audio.size(); at += 777)
    session->feed(std::span(audio).subspan(at, std::min<size_t>(777, audio.size() - at)));
  const int64_t frames = session->melFrameCount();
  ASSERT_EQ(frames, (9000 - 200) / 160 + 1);
  platform::testing::writeFloats(dir.path() / "samples.f32", audio);
  // The reference with the bank the session's front end uses (the build's resource).
  platform::testing::writeFloats(dir.path() / "bank.f32", whisperMelFilters(MelConfig::qwen3ASR));
  const std::string command = std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("engine/audio/tests/mel_reference.py") + "' '" + (dir.path() / "samples.f32").string() +
                              "' '" + dir.path().string() + "' 0:" + std::to_string(frames) + " --filters=" +
                              (dir.path() / "bank.f32").string();
  platform::testing::runCommand(command);
  const auto expected = platform::testing::readFloats(dir.path() / "frames_0.f32");
  const auto bounds = platform::testing::readDoubles(dir.path() / "frames_0.bounds.f64");
  const auto& raw = session->melFrames();
  ASSERT_EQ(raw.size(), expected.size());
  // The reference's running maximum; the session's lies within the bound of the value that sets it.
  size_t loudest = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i] > expected[loudest]) loudest = i;
  ASSERT_NEAR(session->melMax().value, expected[loudest], bounds[loudest]);
  const float floor = expected[loudest] - 8.0f;
  double worst = 0;
  // Normalising scales by 0.25 and clipping does not widen a difference: each value within a quarter
  // of (its raw bound + the maximum's bound), plus the float32 rounding of the shift (1e-6).
  for (size_t i = 0; i < raw.size(); ++i) {
    const double got = MelRunningMax::normalize(raw[i], session->melMax().floor());
    const double want = MelRunningMax::normalize(expected[i], floor);
    ASSERT_LE(std::abs(got - want), 0.25 * (bounds[i] + bounds[loudest]) + 1e-6) << "value " << i;
    worst = std::max(worst, std::abs(got - want));
  }
  std::printf("session mel vs reference: largest normalised difference %.3g\n", worst);
}

// The pulses of the two policies' worked examples, one lane keeping every row it was handed.
TEST(StreamingSessionPulses, FollowTheWorkedExamples) {
  {
    auto session = makeSession("recompute:4:0:delayed");
    const PassLog run = feedAll(*session, swell(500 * 160 + 240, 4), 0, false);
    ASSERT_EQ(run.traces.size(), 5u);
    EXPECT_EQ(run.pulses()[0], (Pulse{0, 0, 100, 1, 0, 13, 0}));
    EXPECT_EQ(run.pulses()[1], (Pulse{1, 1, 100, 2, 13, 26, 0}));
    EXPECT_EQ(run.pulses()[4], (Pulse{4, 4, 100, 5, 52, 65, 0}));
    EXPECT_EQ(run.traces[4].computed.front().chunk, 1);  // a window of 4: chunks 1–4
    EXPECT_EQ(run.traces[4].computed.size(), 4u);
  }
  auto session = makeSession("ring:4:1:lazy:b2+1:p32");
  const PassLog run = feedAll(*session, swell(256 * 160 + 240, 5), 0, false);
  const std::vector<Pulse> pulses = run.pulses();
  ASSERT_EQ(pulses.size(), 8u);  // frames 32, 64, …, 256
  EXPECT_EQ(pulses[0], (Pulse{0, 0, 32, 0, 0, 4, 0}));
  EXPECT_EQ(pulses[1], (Pulse{1, 0, 64, 0, 0, 8, 4}));
  EXPECT_EQ(pulses[3], (Pulse{3, 1, 28, 0, 0, 17, 12}));
  EXPECT_EQ(pulses[6], (Pulse{6, 2, 24, 1, 0, 29, 25}));
  EXPECT_EQ(pulses[7], (Pulse{7, 2, 56, 1, 26, 33, 3}));
  // At frame 224 chunk 0 froze into the ring; at 256 only chunks 1–2 were encoded, against it.
  EXPECT_EQ(run.traces[6].freezes, (std::vector<EncoderFreezeEvent>{{0, 0, std::nullopt}}));
  EXPECT_EQ(run.traces[7].frozen, (std::vector<EncoderKVRing::Slot>{EncoderKVRing::Slot{0, run.traces[6].floor, 6}}));
  ASSERT_EQ(run.traces[7].computed.size(), 2u);
  EXPECT_EQ(run.traces[7].computed.front().chunk, 1);
  // The lane holds every row handed, the latest hand replacing what it covers.
  const auto& pending = session->lane0().pendingHand;
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->start, 0);
  EXPECT_EQ(pending->rows.shape(1), 33);
}

TEST(StreamingSessionPulses, DoNotDependOnHowTheAudioWasSplit) {
  const std::vector<float> audio = swell(3 * 16000 + 5000, 6);
  for (const std::string policy : {"ring:4:1:lazy:b2+1:p32", "recompute:4:0:delayed", "ring:3:1:replace:p50"}) {
    SCOPED_TRACE(policy);
    auto whole = makeSession(policy);
    const PassLog reference = feedAll(*whole, audio, 0, true);
    ASSERT_GE(reference.traces.size(), 3u);
    for (size_t block : {1, 160, 256, 1000}) {
      SCOPED_TRACE(block);
      auto session = makeSession(policy);
      const PassLog run = feedAll(*session, audio, block, true);
      EXPECT_EQ(session->melFrames(), whole->melFrames());
      ASSERT_EQ(run.pulses(), reference.pulses());
      for (size_t i = 0; i < run.traces.size(); ++i) {
        EXPECT_EQ(run.traces[i].computed, reference.traces[i].computed) << "pass " << i;
        EXPECT_EQ(run.handed[i], reference.handed[i]) << "pass " << i;
      }
    }
  }
}

TEST(StreamingSessionPulses, FinishEncodesWhatIsLeftOnce) {
  // 2.5 s in one append: two full-chunk pulses; finish encodes the 49 frames of chunk 2 as final.
  auto session = makeSession();
  PassLog run = feedAll(*session, swell(40000, 7), 0, true);
  ASSERT_EQ(run.traces.size(), 3u);
  EXPECT_EQ(run.pulses()[2], (Pulse{2, 2, 49, 3, 26, 33, 0}));
  EXPECT_TRUE(run.traces[2].final);
  EXPECT_EQ(session->melPulsed(), 249);

  // Ending on a chunk boundary with every row handed: no final pass.
  auto boundary = makeSession();
  run = feedAll(*boundary, swell(100 * 160 + 40, 8), 0, true);
  EXPECT_EQ(run.traces.size(), 1u);

  // No audio: nothing to encode.
  auto empty = makeSession();
  run = feedAll(*empty, {}, 0, true);
  EXPECT_TRUE(run.traces.empty());

  // A final pass settles a 30-frame last chunk (4 rows) and freezes nothing.
  auto ring = makeSession("ring:4:1:lazy:b2+1");
  run = feedAll(*ring, swell(130 * 160 + 40, 9), 0, true);
  ASSERT_EQ(run.traces.size(), 2u);
  const EncoderPassTrace& last = run.traces.back();
  EXPECT_EQ(last.newestFrames, 30);
  EXPECT_EQ(last.settledAfter, 2);
  EXPECT_EQ(last.handEndRow, 13 + 4);
  EXPECT_TRUE(last.freezes.empty());
}

TEST(StreamingSessionPulses, ResetStartsAgainWithTheSettingsKept) {
  const std::vector<float> audio = swell(2 * 16000 + 3000, 10);
  auto session = makeSession("ring:4:1:lazy:b2+1:p32");
  session->setHistorySeconds(std::nullopt);
  const PassLog first = feedAll(*session, audio, 1000, true);
  session->reset();
  EXPECT_EQ(session->pcmCount(), 0);
  EXPECT_EQ(session->melFrameCount(), 0);
  EXPECT_EQ(session->encoderPasses(), 0);
  EXPECT_FALSE(session->lane0().pendingHand);
  EXPECT_EQ(session->encoderPolicy(), *EncoderStreamPolicy::parse("ring:4:1:lazy:b2+1:p32"));
  const PassLog second = feedAll(*session, audio, 1000, true);
  EXPECT_EQ(second.pulses(), first.pulses());
  EXPECT_EQ(second.handed, first.handed);
}

TEST(StreamingSessionPulses, HistoryTrimmingKeepsWhatTheEncoderStillReads) {
  const std::vector<float> audio = swell(8 * 16000 + 700, 11);
  for (const std::string policy : {"recompute:4:0:delayed", "ring:4:1:lazy:b2+1:p32"}) {
    SCOPED_TRACE(policy);
    auto full = makeSession(policy);
    const PassLog reference = feedAll(*full, audio, 0, true);
    auto session = makeSession(policy);
    session->setHistorySeconds(2.0);
    PassLog run;
    observe(*session, run);
    for (size_t at = 0; at < audio.size(); at += 1000) {
      session->feed(std::span(audio).subspan(at, std::min<size_t>(1000, audio.size() - at)));
      EXPECT_EQ(session->pcmBase() % 160, 0);
    }
    session->finish();
    EXPECT_GT(session->melBase(), 0);
    EXPECT_GT(session->pcmBase(), 0);
    // Frames and samples trimmed away never hold back a pass: the passes match the untrimmed ones.
    ASSERT_EQ(run.pulses(), reference.pulses());
    for (size_t i = 0; i < run.traces.size(); ++i) EXPECT_EQ(run.traces[i].computed, reference.traces[i].computed);
    EXPECT_EQ(run.handed, reference.handed);
    // pcm() clamps to what is retained.
    EXPECT_TRUE(session->pcm(0, session->pcmBase()).empty());
    EXPECT_EQ(session->pcm(session->pcmBase(), session->pcmCount() + 500).size(),
              size_t(session->pcmCount() - session->pcmBase()));
  }
}

TEST(StreamingSessionPulses, TheFirstPulseAgreesWithTorchAndLaterOnesWithTheListStore) {
  platform::testing::TempFolder dir("session-encoder");
  auto session = makeSession("ring:4:1:lazy:b2+1:p32");
  session->setCheckFrozenStore(true);
  const PassLog run = feedAll(*session, swell(3 * 16000, 12), 0, false);
  ASSERT_GE(run.traces.size(), 8u);
  // Every ring pass ran against the list store too; both stores hold the same keys, so the rows
  // differ only by the order of float32 sums over at most 4 chunks' rows (well under 1e-5 here).
  for (const auto& trace : run.traces) {
    ASSERT_TRUE(trace.referenceMaxAbs.has_value());
    EXPECT_LE(*trace.referenceMaxAbs, 1e-5f) << "pass " << trace.pass;
  }

  // The first pass (chunk 0, 32 frames) from the session's own mel, in torch.
  const auto& mel = session->melFrames();
  std::vector<float> input(128 * 100, 0.0f);
  for (int j = 0; j < 32; ++j)
    for (int k = 0; k < 128; ++k)
      input[k * 100 + j] = MelRunningMax::normalize(mel[j * 128 + k], run.traces[0].floor);
  std::unordered_map<std::string, mx::array> tensors;
  for (const auto& [path, value] : tinyEncoder()->flattened_parameters()) tensors.emplace(path, value);
  tensors.emplace("input.chunks", mx::array(input.begin(), {1, 1, 128, 100}));
  mx::save_safetensors((dir.path() / "tensors.safetensors").string(), tensors);
  const std::string config = R"({"nHeads": 4, "nLayers": 2, "dModel": 64, "nWindow": 50, "nWindowInfer": 800, )"
                             R"("last_chunk_frames": 32, "band": [2, 1]})";
  const std::string command = std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("engine/encoder_stream/tests/banded_span_reference.py") + "' '" +
                              (dir.path() / "tensors.safetensors").string() + "' '" + (dir.path() / "rows.f32").string() +
                              "' '" + config + "'";
  platform::testing::runCommand(command);
  const auto expected = platform::testing::readFloats(dir.path() / "rows.f32");
  ASSERT_EQ(expected.size(), run.handed[0].size());  // 4 rows of 64
  EXPECT_EQ(run.traces[0].computed.front().digest,
            NumericsDump::hash(std::span<const float>(input)));
  // float32 against float64 through two narrow layers of weights of size 0.05: relative error of a
  // few hundred roundings, far below 1e-4 of the rows' magnitude (about 1).
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(run.handed[0][i], expected[i], 1e-4) << i;
}

TEST(StreamingSessionPulses, TraceJSONAndDigestOfAFixedPulse) {
  // Silence: every raw value is log10(1e-10) = −10, normalised against the floor −18 to −1.5.
  auto session = makeSession("ring:4:1:lazy:b2+1:p32");
  const PassLog run = feedAll(*session, std::vector<float>(32 * 160 + 40, 0.0f), 0, false);
  ASSERT_EQ(run.traces.size(), 1u);
  std::vector<float> block(128 * 100, 0.0f);
  for (int k = 0; k < 128; ++k)
    for (int j = 0; j < 32; ++j) block[k * 100 + j] = -1.5f;
  const std::string digest = NumericsDump::hash(std::span<const float>(block));
  const nlohmann::json expected = {
      {"pass", 0}, {"final", false}, {"policy", "ring:4:1:lazy:b2+1:p32"}, {"melFrames", 32}, {"floor", -18.0},
      {"newestChunk", 0}, {"newestFrames", 32}, {"computed", {{{"chunk", 0}, {"frames", 32}, {"digest", digest}}}},
      {"frozen", nlohmann::json::array()}, {"settledBefore", 0}, {"settledAfter", 0},
      {"freezes", nlohmann::json::array()}, {"handStartRow", 0}, {"handEndRow", 4}, {"replacedRows", 0},
      {"encoderSeconds", 0.0}};
  nlohmann::json got = run.traces[0].toJSON();
  got["encoderSeconds"] = 0.0;  // wall time
  EXPECT_EQ(got, expected);
}

TEST(StreamingSessionPulses, TheEncoderLineOfTheNumericsDump) {
  platform::testing::TempFolder dir("session-dump");
  const auto path = dir.path() / "dump.jsonl";
  ::setenv(NumericsDump::environmentVariable, path.c_str(), 1);
  if (!NumericsDump::enabled()) GTEST_SKIP() << "the numerics dump was settled before this case (run it alone)";
  auto session = makeSession();
  const PassLog run = feedAll(*session, swell(100 * 160 + 240, 13), 0, false);
  ASSERT_EQ(run.traces.size(), 1u);
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  const auto line = nlohmann::json::parse(text);
  EXPECT_EQ(line["kind"], "encoder");
  EXPECT_EQ(line["pass"], 0);
  EXPECT_EQ(line["mel"], nlohmann::json::array({run.traces[0].computed.front().digest}));
  EXPECT_EQ(line["handed"], nlohmann::json::array({0, 13}));
  const auto& rows = run.handed[0];
  EXPECT_EQ(line["out"], NumericsDump::hash(std::span<const float>(rows)));
}

TEST(StreamingSessionSettings, ChangesAtTheWrongTimeStopTheProcess) {
  auto session = makeSession("recompute:4:0:replace:p10");
  session->feed(std::vector<float>(10 * 160 + 40, 0.1f));
  ASSERT_EQ(session->encoderPasses(), 1);
  EXPECT_DEATH(session->setEncoderPolicy(EncoderStreamPolicy::rewindDefault()), "before the first pulse");
  EXPECT_DEATH(session->setHistorySeconds(3.0), "before the first sample");
  EXPECT_DEATH(makeSession("ring:9:1:lazy"), "window");
}

}  // namespace
}  // namespace tamsel::engine

namespace tamsel::engine {
namespace {

// The stop line's judgement of timed word spans, in order on one timer: too long or starting too far
// before the last believable end is rejected and counted; a believable word past the line reaches it.
TEST(StreamingSessionLineCheck, BelievableWordsMoveTheEndAndOthersAreRecorded) {
  HeadWordTimer timer(nullptr, nullptr);
  PulseLoop loop;
  struct Step {
    HeadWordTimer::Times span;
    double line;
    bool reached;
    std::optional<double> endAfter;
    int64_t unbelievable;
  };
  const std::vector<Step> steps{
      {{1.0, 2.0}, 1.5, true, 2.0, 0},      // any start while there is no believable end
      {{2.1, 3.7}, 1.5, false, 2.0, 1},     // 1.6 s: longer than a word may be
      {{1.7, 2.4}, 1.5, false, 2.0, 2},     // starts 0.3 s before the last believable end
      {{1.8, 2.4}, 3.0, false, 2.4, 2},     // 0.2 s before: believable, but short of the line
      {{2.5, 3.0}, 2.9, true, 3.0, 2},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(StreamingSession::judgeWordSpan(timer, loop, s.span, s.line, 1.5), s.reached) << i;
    EXPECT_EQ(timer.lastBelievableEnd, s.endAfter) << i;
    EXPECT_EQ(loop.unbelievableStops, s.unbelievable) << i;
  }
  ASSERT_EQ(timer.rejectedSpans.size(), 2u);
  EXPECT_EQ(timer.rejectedSpans[1].start, 1.7);
  EXPECT_EQ(timer.rejectedSpans[1].after, 2.0);
}

}  // namespace
}  // namespace tamsel::engine
