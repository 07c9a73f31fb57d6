#include "app/coordination/session_capture.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "app/capture/tests/capture_test_support.h"
#include "app/coordination/tests/session_test_support.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::coordination {
namespace {

using capture::AudioChunk;
using capture::EndMode;
using capture::SampleArray;
using capture::SamplePipeline;
using capture::testing::MemoryEngine;
using testing::LogSink;
using testing::silence;
using testing::speech;

// A capture task's stage over a memory microphone at 16 kHz, whose blocks reach the session's
// channel unchanged: each pushed batch is one array in `ch0`.
struct CaptureRig {
  CaptureRig() : memory(16000) {
    EXPECT_TRUE(memory.engine->warmUpForCapture());
    memory.engine->startCapture(id, ch0);
  }
  std::unique_ptr<SessionCapture> makeCapture(std::shared_ptr<capture::CaptureHandoff> continuation = nullptr) {
    return std::make_unique<SessionCapture>(
        SessionCapture::Stage{ch0, ch1, drainSignal, diag, memory.engine.get(), nullptr, id, continuation, sink.logs(),
                              &memory.clock},
        *testing::loudTracker());
  }
  // Pushes each batch as one block, then takes everything `ch0` holds as one wake-up.
  std::vector<SampleArray> wakeUp(const std::vector<std::vector<float>>& batches) {
    for (const auto& batch : batches) memory.push(batch, batch.size());
    return ch0->drain();
  }
  // What reached `ch1`: the samples, and the end's mode when it came.
  struct Recognised {
    std::vector<float> samples;
    std::optional<EndMode> end;
    bool endIsLast = false;
  };
  Recognised recognised() {
    Recognised out;
    for (const auto& chunk : ch1->drain()) {
      out.endIsLast = false;
      if (const auto* samples = std::get_if<AudioChunk::Samples>(&chunk.value)) {
        out.samples.insert(out.samples.end(), samples->samples.begin(), samples->samples.end());
      } else {
        out.end = std::get<AudioChunk::End>(chunk.value).mode;
        out.endIsLast = true;
      }
    }
    return out;
  }

  MemoryEngine memory;
  platform::Uuid id = platform::Uuid::random();
  std::shared_ptr<SamplePipeline> ch0 = std::make_shared<SamplePipeline>();
  std::shared_ptr<ChunkPipeline> ch1 = std::make_shared<ChunkPipeline>();
  std::shared_ptr<DrainSignal> drainSignal = std::make_shared<DrainSignal>();
  std::shared_ptr<SessionDiag> diag = std::make_shared<SessionDiag>();
  LogSink sink;
};

struct DrainCase {
  std::string name;
  std::vector<std::vector<float>> before;   // the wake-up before the request
  EndMode mode;
  std::vector<std::vector<float>> after;    // the wake-up in which the request is seen
  std::string reason;
  std::int64_t postRequestSamples;
  std::int64_t postRequestBatches;
  bool voicingAtRequest;  // after the batch in which the request is seen
};

std::vector<std::vector<float>> repeat(std::vector<float> batch, int times) { return std::vector<std::vector<float>>(times, batch); }

TEST(SessionCaptureTest, TheDrainStopsWhereTheRequestModeAndTheVoiceSay) {
  auto deadmanRun = repeat(speech(16000), 13);  // one batch past the 12 s limit
  const DrainCase cases[] = {
      {"cancel stops after the batch it is seen in", {speech(1600)}, EndMode::cancel(), {speech(1600), speech(1600), speech(1600)},
       "cancel", 1600, 1, true},
      {"commit in silence ends at once", {speech(1600)}, EndMode::commit(false), {silence(1600), speech(1600)}, "voice-ended", 1600,
       1, false},
      {"commit waits for the voice to end", {speech(1600)}, EndMode::commit(true),
       {speech(1600), speech(1600), silence(800), speech(1600)}, "voice-ended", 4000, 3, true},
      {"commit in continuous speech stops at 192,000", {speech(1600)}, EndMode::commit(false), deadmanRun, "deadman", 192000, 12,
       true},
      {"a request in silence", {silence(1600)}, EndMode::commit(false), {silence(1024)}, "voice-ended", 1024, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig rig;
    auto capture = rig.makeCapture();
    EXPECT_FALSE(capture->handleWakeUp(rig.wakeUp(c.before)));
    rig.drainSignal->set(DrainRequest{c.mode, nullptr});
    ASSERT_TRUE(capture->handleWakeUp(rig.wakeUp(c.after)));

    std::int64_t expectedCaptured = 0;
    for (const auto& batch : c.before) expectedCaptured += static_cast<std::int64_t>(batch.size());
    expectedCaptured += c.postRequestSamples;
    const auto recognised = rig.recognised();
    EXPECT_EQ(static_cast<std::int64_t>(recognised.samples.size()), expectedCaptured) << "batches after the stop reached ch1";
    ASSERT_TRUE(recognised.end);
    EXPECT_EQ(*recognised.end, c.mode);
    EXPECT_TRUE(recognised.endIsLast);
    EXPECT_TRUE(rig.ch1->finished());
    const auto diag = rig.diag->snapshot();
    EXPECT_EQ(diag.capturedSamples, expectedCaptured);
    EXPECT_EQ(diag.totalSamples, expectedCaptured);
    EXPECT_EQ(diag.drainSamples, c.postRequestSamples);
    EXPECT_EQ(diag.drainBuffers, c.postRequestBatches);
    EXPECT_EQ(rig.memory.engine->registeredCaptureCount(), 0u);
    EXPECT_TRUE(rig.ch0->finished());

    const auto drain = rig.sink.linesStartingWith("SESSION drain: id=" + shortID(rig.id));
    ASSERT_EQ(drain.size(), 1u);
    EXPECT_NE(drain[0].find(" mode=" + std::string(endModeText(c.mode)) + " reason=" + c.reason + " postRequestSamples=" +
                            std::to_string(c.postRequestSamples) + " voicingAtRequest=" + (c.voicingAtRequest ? "true" : "false") +
                            " trailingSilenceSamples="),
              std::string::npos)
        << drain[0];
    const auto hash = rig.sink.linesStartingWith("SESSION wav-hash: id=" + shortID(rig.id));
    ASSERT_EQ(hash.size(), 1u);
    EXPECT_TRUE(hash[0].ends_with(" (drain)")) << hash[0];
    EXPECT_NE(hash[0].find(" samples=" + std::to_string(expectedCaptured) + " "), std::string::npos);
  }
}

TEST(SessionCaptureTest, AHandOffLosesNoSampleAndTheContinuationStartsWithTheCarry) {
  CaptureRig rig;
  auto capture = rig.makeCapture();
  EXPECT_FALSE(capture->handleWakeUp(rig.wakeUp({speech(1600)})));
  auto next = std::make_shared<capture::CaptureHandoff>(rig.id);
  rig.drainSignal->set(DrainRequest{EndMode::commit(true), next});
  auto drained = rig.wakeUp({silence(1024), speech(512), speech(256)});  // stops at the first: the rest is the carry
  rig.memory.push(speech(320), 320);  // late: delivered into ch0 after the wake-up took its batches
  ASSERT_TRUE(capture->handleWakeUp(std::move(drained)));
  rig.memory.push(silence(160), 160);  // live, now the continuation's

  const auto handoff = rig.sink.linesStartingWith("CONVERSE handoff session=" + shortID(rig.id));
  ASSERT_EQ(handoff.size(), 1u);
  EXPECT_EQ(handoff[0], "CONVERSE handoff session=" + shortID(rig.id) + " next=" + shortID(next->sessionID) +
                            " reason=voice-ended predecessorSamples=2624 carriedSamples=768 lateSamples=320 "
                            "deliveredToPredecessor=3712 lostSamples=0 nextRegistered=true");
  std::vector<std::size_t> sizes;
  for (const auto& array : next->pipeline->drain()) sizes.push_back(array.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{512, 256, 320, 160})) << "carry, then late, then live";
  ASSERT_TRUE(next->recorded());
  EXPECT_EQ(next->recorded()->samples, 768 + 320);
  EXPECT_EQ(rig.memory.engine->registeredCaptureCount(), 1u) << "only the continuation captures";
  EXPECT_TRUE(rig.ch0->finished());
}

TEST(SessionCaptureTest, AHandOffAlreadyClaimedIsLeftAlone) {
  CaptureRig rig;
  auto capture = rig.makeCapture();
  auto next = std::make_shared<capture::CaptureHandoff>(rig.id);
  ASSERT_TRUE(next->claim());
  rig.drainSignal->set(DrainRequest{EndMode::commit(false), next});
  ASSERT_TRUE(capture->handleWakeUp(rig.wakeUp({silence(1024), speech(512)})));
  EXPECT_TRUE(rig.sink.linesStartingWith("CONVERSE handoff").empty());
  EXPECT_FALSE(next->recorded());
  EXPECT_TRUE(next->pipeline->drain().empty());
  EXPECT_EQ(rig.memory.engine->registeredCaptureCount(), 0u);
  EXPECT_TRUE(rig.ch0->finished());
}

TEST(SessionCaptureTest, AFinishedInputGoesOnToRecognitionWithoutAnEnd) {
  CaptureRig rig;
  auto capture = rig.makeCapture();
  EXPECT_FALSE(capture->handleWakeUp(rig.wakeUp({speech(512)})));
  rig.memory.push(speech(256), 256);
  rig.ch0->finish();
  capture->handleStreamEnd();
  const auto recognised = rig.recognised();
  EXPECT_EQ(recognised.samples.size(), 768u);
  EXPECT_FALSE(recognised.end);
  EXPECT_FALSE(rig.ch1->finished());
  EXPECT_TRUE(rig.sink.linesStartingWith("SESSION drain:").empty());
  const auto hash = rig.sink.linesStartingWith("SESSION wav-hash:");
  ASSERT_EQ(hash.size(), 1u);
  EXPECT_TRUE(hash[0].ends_with(" (abort)"));
}

TEST(SessionCaptureTest, AContinuationLogsItsFirstBatchOnce) {
  CaptureRig rig;
  auto own = std::make_shared<capture::CaptureHandoff>(platform::Uuid::random());
  auto capture = rig.makeCapture(own);
  EXPECT_FALSE(capture->handleWakeUp({}));
  EXPECT_FALSE(capture->handleWakeUp(rig.wakeUp({speech(512), speech(256)})));
  EXPECT_FALSE(capture->handleWakeUp(rig.wakeUp({speech(512)})));
  const auto lines = rig.sink.linesStartingWith("CONVERSE next first-sample");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "CONVERSE next first-sample session=" + shortID(rig.id) + " predecessor=" + shortID(own->predecessorID) +
                          " handedOffSamples=none (fallback capture) firstBatchSamples=768");
}

// The fingerprint against FNV-1a computed by python3 over the same float32 bytes.
TEST(SessionCaptureTest, TheFingerprintIsFnv1aOverTheStoredBytes) {
  std::vector<float> samples(3000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.01f * static_cast<float>(i)) * 0.3f - 1e-7f * static_cast<float>(i);
  platform::testing::TempFolder folder("fnv");
  const auto path = folder.path() / "samples.f32";
  capture::testing::writeFloats(path, samples);
  const std::string script =
      "import sys\nh=0xcbf29ce484222325\nfor b in open(sys.argv[1],'rb').read():\n"
      " h^=b\n h=(h*0x100000001b3)&0xFFFFFFFFFFFFFFFF\nprint('%x'%h)\n";
  const auto scriptPath = folder.path() / "fnv.py";
  std::ofstream(scriptPath) << script;
  auto run = platform::testing::runProgram({TAMSEL_PYTHON, scriptPath.string(), path.string()});
  ASSERT_EQ(run.status, 0);
  char ours[32];
  std::snprintf(ours, sizeof ours, "%llx\n", static_cast<unsigned long long>(SessionCapture::fingerprint(samples)));
  EXPECT_EQ(run.output, ours);
  EXPECT_EQ(SessionCapture::fingerprint({}), 0xcbf29ce484222325ULL);

  LogSink sink;
  const auto id = *platform::Uuid::parse("ABCDEF01-2345-4678-9ABC-DEF012345678");
  SessionCapture::logCapturedAudio(sink.logs(), {}, id, "drain");
  EXPECT_EQ(sink.textLines(), std::vector<std::string>{"SESSION wav-hash: id=ABCDEF01 samples=0 hash=0xcbf29ce484222325 (drain)"});
}

}  // namespace
}  // namespace tamsel::app::coordination
