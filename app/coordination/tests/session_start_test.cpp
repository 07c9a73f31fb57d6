#include <algorithm>

#include <gtest/gtest.h>

#include "app/coordination/session.h"
#include "app/coordination/tests/session_rig.h"
#include "app/coordination/tests/session_test_support.h"
#include "engine/adapter/testing/tiny_engine_pack.h"

namespace tamsel::app::coordination {
namespace {

using capture::EndMode;
using testing::run;
using testing::SessionRig;
using testing::silence;
using testing::speech;

TEST(SessionStartTest, EveryStartFailureCompletesFailedOnceWithNothingLeftRunning) {
  struct Case {
    std::string name;
    int channels;
    std::optional<std::string> language;
    bool tracker;
    std::string reason;
    std::vector<std::string> engineCalls;
  };
  const Case cases[] = {
      {"no microphone", 0, std::nullopt, true, "audio engine warm-up: No microphone available", {}},
      {"unsupported language", 1, " XX ", true, "ASR session creation: Unsupported language: xx", {"createSession"}},
      {"no voice activity tracker", 1, "en", false, "cannot allocate capture voice activity detector",
       {"createSession", "abandonSession"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig(c.channels);
    auto services = rig.services();
    if (!c.tracker) services.makeTracker = [] { return std::optional<engine::VoiceActivityTracker>(); };
    auto parameters = rig.parameters();
    auto session = Session::make(std::move(services), parameters);
    run(session->start(c.language, 200));

    ASSERT_EQ(rig.completed().size(), 1u);
    EXPECT_EQ(rig.completed()[0], (SessionResult{SessionResult::Failed{parameters.id, "", c.reason}}));
    EXPECT_EQ(rig.engine->callNames(), c.engineCalls);
    EXPECT_TRUE(rig.engine->openSessions().empty()) << "an engine session was left open";
    EXPECT_EQ(rig.memory.engine->registeredCaptureCount(), 0u);
    const auto state = run(session->state());
    EXPECT_EQ(state.capture, CaptureState::discarded);
    EXPECT_EQ(state.asr, ASRState::done);
    EXPECT_EQ(state.ime, IMEState::tornDown);
    EXPECT_FALSE(state.tasksRunning);
    EXPECT_EQ(rig.presentation->callsSnapshot(), std::vector<std::string>{"stopDictating"});
    EXPECT_EQ(rig.sink.linesStartingWith("SESSION: FAILED — " + c.reason).size(), 1u);
    // A second failure changes nothing.
    run(session->fail("again"));
    EXPECT_EQ(rig.completed().size(), 1u);
  }
}

// Over the real engine on random weights: the bookkeeping holds whatever words come out.
TEST(SessionStartTest, ASessionCapturesFeedsDrainsAndCommitsOnce) {
  const engine::adapter::testing::TinyEnginePack pack;
  engine::adapter::testing::TinyQwenEngine tiny(pack);
  SessionRig rig;
  auto parameters = rig.parameters();
  parameters.forReport = true;
  auto services = rig.services();
  services.transcriptionService = tiny.engine();
  auto session = Session::make(std::move(services), parameters);
  run(session->start("English", 120));  // the engine takes language names
  auto state = run(session->state());
  EXPECT_EQ(state.capture, CaptureState::buffering);
  EXPECT_EQ(state.asr, ASRState::streaming);
  ASSERT_TRUE(state.recordingKey);
  EXPECT_FALSE(state.recordingKey->empty()) << "the recording key is the recogniser session's id";
  EXPECT_EQ(run(tiny.engine()->openSessions()), 1u);
  EXPECT_EQ(rig.memory.engine->registeredCaptureCount(), 1u);
  const auto id8 = shortID(parameters.id);
  EXPECT_EQ(rig.sink.linesStartingWith("SESSION START id=" + id8 + " origin=microphone").size(), 1u);
  const auto reported = rig.sink.linesStartingWith("DICTREC: session=");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_TRUE(reported[0].ends_with(" recorded for a report (dictation " + id8 + ")")) << reported[0];

  rig.push(speech(1600));
  ASSERT_TRUE(testing::eventually([&] { return session->diag()->snapshot().capturedSamples == 1600; }));
  auto ending = platform::async::detached(session->end(EndMode::commit(false), nullptr));
  ASSERT_TRUE(testing::eventually([&] { return session->drainSignal()->get().has_value(); }));
  rig.push(speech(800));
  rig.push(silence(1024));
  rig.push(speech(512));
  ending.wait();
  const auto diag = session->diag()->snapshot();
  const auto completed = rig.completed();
  ASSERT_EQ(completed.size(), 1u);
  const auto* committed = std::get_if<SessionResult::Committed>(&completed[0].value);
  ASSERT_NE(committed, nullptr) << "the session commits";
  EXPECT_EQ(committed->id, parameters.id);
  EXPECT_EQ(committed->text, diag.finalText);
  EXPECT_FALSE(committed->submitted);
  const auto calls = rig.presentation->callsSnapshot();
  EXPECT_EQ(std::ranges::count_if(calls, [](const std::string& call) { return call.starts_with("beginCommitText("); }), 1);
  EXPECT_EQ(rig.sink.linesStartingWith("SESSION drain: id=" + id8).size(), 1u);
  EXPECT_EQ(rig.sink.linesStartingWith("SESSION: finishIME start id=" + id8 + " mode=commit").size(), 1u)
      << "one final done reaches the terminal operation";
  const auto unified = rig.sink.unifiedLines();
  EXPECT_EQ(std::ranges::count_if(unified, [](const std::string& line) { return line.find("] Finalized: ") != std::string::npos; }),
            1);
  EXPECT_EQ(run(tiny.engine()->openSessions()), 0u) << "the recogniser session was finished";
  EXPECT_EQ(tiny.gate().state().interactiveSessions, 0);
  EXPECT_EQ(rig.memory.engine->registeredCaptureCount(), 0u);
  EXPECT_TRUE(diag.startedAt);
  EXPECT_TRUE(diag.endedAt);
  EXPECT_EQ(diag.ending, "commit");
  EXPECT_EQ(diag.capturedSamples, 3424) << "every sample up to the stopping batch, nothing after it";
  EXPECT_EQ(rig.recordings().size(), 1u);
  EXPECT_TRUE(rig.recordings()[0].forReport);
  EXPECT_FALSE(run(session->state()).tasksRunning);
}

TEST(SessionStartTest, AnAbortWhileTheEngineOpensItsSessionLeavesNothingRunning) {
  SessionRig rig;
  auto session = rig.make();
  rig.engine->holdCreate();
  auto starting = platform::async::detached(session->start("en", 200));
  ASSERT_TRUE(testing::eventually([&] { return rig.engine->createHeld(); }));
  run(session->abort());
  EXPECT_EQ(rig.completed().size(), 1u);
  rig.engine->releaseCreate();
  starting.wait();
  EXPECT_EQ(rig.engine->callNames(), (std::vector<std::string>{"createSession", "abandonSession"}));
  EXPECT_TRUE(rig.engine->openSessions().empty());
  EXPECT_EQ(rig.memory.engine->registeredCaptureCount(), 0u);
  EXPECT_FALSE(run(session->state()).tasksRunning);
}

TEST(SessionStartTest, AContinuationReadsItsHandOffAndRegistersNothing) {
  SessionRig rig;
  auto handoff = std::make_shared<capture::CaptureHandoff>(platform::Uuid::random());
  auto parameters = rig.parameters();
  parameters.id = handoff->sessionID;
  parameters.captureOrigin = capture::CaptureOrigin{capture::CaptureOrigin::Continuation{handoff}};
  auto session = rig.make(parameters);
  run(session->start(std::nullopt, 200));
  EXPECT_EQ(rig.memory.engine->registeredCaptureCount(), 0u);
  EXPECT_TRUE(run(session->state()).presentationHeld);
  const auto id8 = shortID(parameters.id);
  const auto lines = rig.sink.textLines();
  const auto start = std::find(lines.begin(), lines.end(), "SESSION START id=" + id8 + " origin=continuation");
  ASSERT_NE(start, lines.end());
  ASSERT_NE(start + 1, lines.end());
  EXPECT_EQ(*(start + 1), "CONVERSE next start session=" + id8 + " predecessor=" + shortID(handoff->predecessorID) +
                              " handedOff=false");
  handoff->pipeline->send(capture::SampleArray(speech(640)));
  ASSERT_TRUE(testing::eventually([&] { return session->diag()->snapshot().capturedSamples == 640; }));

  run(session->fail("test over"));
  EXPECT_TRUE(handoff->pipeline->finished());
  EXPECT_TRUE(rig.presentation->callsSnapshot().empty()) << "a held continuation never owned a route";
  EXPECT_TRUE(rig.engine->openSessions().empty());
}

TEST(SessionStartTest, TheFirstCompletionWinsAndClosesTheRecordingAsItsCaseSays) {
  const std::vector<std::pair<SessionResult, reports::DictationRecorder::Completion>> cases = [] {
    const auto id = platform::Uuid::random();
    return std::vector<std::pair<SessionResult, reports::DictationRecorder::Completion>>{
        {{SessionResult::Aborted{id}}, {"rec-1", "", false, "aborted", 4242, "org.gnome.TextEditor", false}},
        {{SessionResult::Failed{id, "the text", "why"}}, {"rec-1", "the text", false, "failed", 4242, "org.gnome.TextEditor", false}},
        {{SessionResult::Cancelled{id, "shown"}}, {"rec-1", "shown", false, "cancel", 4242, "org.gnome.TextEditor", false}},
        {{SessionResult::Committed{id, "final", true, std::nullopt, {}}},
         {"rec-1", "final", true, "commit", 4242, "org.gnome.TextEditor", false}},
    };
  }();
  for (const auto& [result, recording] : cases) {
    SCOPED_TRACE(std::string(result.caseName()));
    SessionRig rig;
    auto session = rig.make();
    run(session->start(std::nullopt, 200));
    run([](std::shared_ptr<Session> s, SessionResult r) -> platform::async::Async<void> {
      co_await s->enter();
      s->emitCompletion(r);
      s->emitCompletion(SessionResult{SessionResult::Aborted{s->id()}});
    }(session, result));
    EXPECT_EQ(rig.completed(), std::vector<SessionResult>{result});
    EXPECT_EQ(rig.recordings(), std::vector<reports::DictationRecorder::Completion>{recording});
    run(session->terminatePipelines(true));
  }
}

}  // namespace
}  // namespace tamsel::app::coordination
