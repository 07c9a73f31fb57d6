#include "app/coordination/session_recognition.h"

#include <gtest/gtest.h>

#include "app/coordination/tests/session_test_support.h"

namespace tamsel::app::coordination {
namespace {

using capture::AudioChunk;
using capture::EndMode;
using capture::TranscriptEvent;
using testing::LogSink;
using testing::ScriptedEngine;

struct RecognitionRig {
  RecognitionRig() {
    recogniser = testing::run(engine->createSession("", std::nullopt)).value();
    asrSessionRef->set(recogniser);
  }
  void samples(std::size_t n) { ch1->send(AudioChunk{AudioChunk::Samples{std::vector<float>(n, 0.25f)}}); }
  void end(EndMode mode) { ch1->send(AudioChunk{AudioChunk::End{mode}}); }
  // Runs the task over what `ch1` holds, then finishes `ch1` if asked, and waits for the task.
  std::vector<TranscriptEvent> run(bool finishInput = true) {
    if (finishInput) ch1->finish();
    platform::async::detached(SessionRecognition::run(SessionRecognition{
                                  ch1, ch2, engine, recogniser, asrSessionRef, diag, clock.now(), segments, correction, id,
                                  sink.logs(), &clock}))
        .wait();
    return ch2->drain();
  }

  platform::ManualClock clock;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  engine::adapter::StreamingSession recogniser;
  std::shared_ptr<ChunkPipeline> ch1 = std::make_shared<ChunkPipeline>();
  std::shared_ptr<TranscriptPipeline> ch2 = std::make_shared<TranscriptPipeline>();
  std::shared_ptr<ASRSessionRef> asrSessionRef = std::make_shared<ASRSessionRef>();
  std::shared_ptr<SessionDiag> diag = std::make_shared<SessionDiag>();
  std::shared_ptr<TranscriptSegmentsRef> segments = std::make_shared<TranscriptSegmentsRef>();
  std::shared_ptr<CorrectionOutputRef> correction = std::make_shared<CorrectionOutputRef>();
  platform::Uuid id = platform::Uuid::random();
  LogSink sink;
};

std::vector<std::string> namesAfterCreate(const ScriptedEngine& engine) {
  auto names = engine.callNames();
  names.erase(names.begin());  // createSession
  return names;
}

TEST(SessionRecognitionTest, SamplesWithTheEndMakeOneFinalizingFeedThenFinish) {
  RecognitionRig rig;
  rig.samples(1600);
  rig.end(EndMode::commit(true));
  rig.samples(320);  // after the end in the same wake-up: still joined into the last buffer
  rig.engine->result.text = "  hello world \n";
  const auto events = rig.run();
  EXPECT_EQ(namesAfterCreate(*rig.engine), (std::vector<std::string>{"feedFinalizing", "finish"}));
  EXPECT_EQ(rig.engine->callsSnapshot()[1].samples, 1920u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (TranscriptEvent{TranscriptEvent::Partial{{"hello", 0}}}));
  EXPECT_EQ(events[1], (TranscriptEvent{TranscriptEvent::Done{"hello world", EndMode::commit(true)}}));
  EXPECT_TRUE(rig.ch2->finished());
  EXPECT_FALSE(rig.asrSessionRef->get()) << "finish closes the recogniser session";
  const auto diag = rig.diag->snapshot();
  EXPECT_EQ(diag.feeds, 1);
  EXPECT_EQ(diag.fedSamples, 1920);
  EXPECT_EQ(diag.finalText, "hello world");
  EXPECT_EQ(diag.detectedLanguage, "en");
}

TEST(SessionRecognitionTest, OnlyTheEndMakesFinishAlone) {
  RecognitionRig rig;
  rig.end(EndMode::cancel());
  rig.engine->result.text = " \n ";
  const auto events = rig.run();
  EXPECT_EQ(namesAfterCreate(*rig.engine), (std::vector<std::string>{"finish"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (TranscriptEvent{TranscriptEvent::Done{"", EndMode::cancel()}})) << "blank text becomes empty";
  EXPECT_EQ(rig.diag->snapshot().feeds, 0);
}

TEST(SessionRecognitionTest, AFeedErrorSendsOneErrorAndAbandonsWithoutFinish) {
  RecognitionRig rig;
  rig.engine->feedError = engine::adapter::QwenEngineError{engine::adapter::QwenEngineError::Kind::recognition, "driver broke"};
  rig.samples(1600);
  rig.end(EndMode::commit(false));
  const auto events = rig.run(false);
  EXPECT_EQ(namesAfterCreate(*rig.engine), (std::vector<std::string>{"feedFinalizing", "abandonSession"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (TranscriptEvent{TranscriptEvent::Error{"driver broke"}}));
  EXPECT_TRUE(rig.ch2->finished());
  EXPECT_FALSE(rig.asrSessionRef->get());
  EXPECT_EQ(rig.sink.linesStartingWith("SESSION: feed FATAL — engine errored, aborting: driver broke").size(), 1u);
}

TEST(SessionRecognitionTest, AFinishErrorStillSendsOneDoneWithEmptyText) {
  RecognitionRig rig;
  rig.engine->finishError = engine::adapter::QwenEngineError{engine::adapter::QwenEngineError::Kind::recognition, "no tail"};
  rig.samples(800);
  rig.end(EndMode::commit(false));
  const auto events = rig.run();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (TranscriptEvent{TranscriptEvent::Done{"", EndMode::commit(false)}}));
  EXPECT_FALSE(rig.correction->get());
  EXPECT_TRUE(rig.segments->get().empty());
  EXPECT_EQ(rig.sink.linesStartingWith("SESSION: finish FATAL — engine errored at finalize: no tail").size(), 1u);
}

TEST(SessionRecognitionTest, FeedsEachWakeUpOnceAndLogsTheFirstTextOnce) {
  RecognitionRig rig;
  rig.engine->update = [](std::size_t fed) {
    auto update = testing::partialUpdate(fed < 2000 ? "" : "hi there");
    update.sched = engine::adapter::SchedStats{7, 8, 9, true};
    update.detectedLanguage = "de";
    if (fed >= 2000) update.primer = "names";
    return std::optional(update);
  };
  rig.samples(1000);
  auto task = platform::async::detached(SessionRecognition::run(SessionRecognition{
      rig.ch1, rig.ch2, rig.engine, rig.recogniser, rig.asrSessionRef, rig.diag, rig.clock.now(), rig.segments, rig.correction,
      rig.id, rig.sink.logs(), &rig.clock}));
  ASSERT_TRUE(testing::eventually([&] { return rig.diag->snapshot().feeds == 1; }));
  rig.clock.advance(std::chrono::milliseconds(1234));
  rig.samples(1000);
  ASSERT_TRUE(testing::eventually([&] { return rig.diag->snapshot().feeds == 2; }));
  rig.end(EndMode::commit(false));
  rig.ch1->finish();
  task.wait();
  EXPECT_EQ(namesAfterCreate(*rig.engine), (std::vector<std::string>{"feed", "feed", "finish"}));
  const auto timing = rig.sink.linesStartingWith("START TIMING: session=");
  ASSERT_EQ(timing.size(), 1u) << "an empty update does not count";
  EXPECT_EQ(timing[0], "START TIMING: session=" + shortID(rig.id) + " first text 1234 ms after the dictation key; vocabulary names");
  const auto diag = rig.diag->snapshot();
  EXPECT_EQ(diag.queuedSamples, 7);
  EXPECT_EQ(diag.pulseCount, 9);
  EXPECT_TRUE(diag.adaptive);
}

TEST(SessionRecognitionTest, TheUnifiedLogGetsTheFinalTextRedactedAndCorrectionsAreKept) {
  RecognitionRig rig;
  rig.engine->result = {std::string(100, 'a'), "", {{"tamsl", "tamsel"}}, {{"aaaa", 0, 1}}, "corr-1"};
  rig.end(EndMode::commit(false));
  rig.run();
  const auto unified = rig.sink.unifiedLines();
  const std::string id = rig.id.uuidString();
  EXPECT_NE(std::find(unified.begin(), unified.end(), "info [" + id + "] Finalized: \"⟨redacted 80 chars⟩\""), unified.end());
  EXPECT_NE(std::find(unified.begin(), unified.end(), "info [" + id + "] Corrected 1 span(s): \"⟨redacted 80 chars⟩\""),
            unified.end());
  ASSERT_TRUE(rig.correction->get());
  EXPECT_EQ(*rig.correction->get(), (CorrectionService::Output{"corr-1", std::string(100, 'a'), std::string(100, 'a'),
                                                               {{"tamsl", "tamsel"}}}));
  EXPECT_EQ(rig.segments->get().size(), 1u);

  // A canary build keeps the excerpt, at most 80 characters of it.
  LogSink canary;
  EXPECT_EQ(canary.logs(true).excerpt(std::string(79, 'b') + "éé"), std::string(79, 'b') + "é");
}

}  // namespace
}  // namespace tamsel::app::coordination
