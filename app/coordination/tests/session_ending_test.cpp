#include <algorithm>

#include <gtest/gtest.h>

#include "app/coordination/session.h"
#include "app/coordination/tests/session_dictation.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::coordination {
namespace {

using capture::EndMode;
using testing::Dictation;
using testing::RecordingPresentation;
using testing::run;
using testing::SessionRig;
using Answer = RecordingPresentation::Answer;

// Nothing of the session runs on: no capture registered, no recogniser session open, no task.
void expectNothingLeft(Dictation& d) {
  EXPECT_EQ(d.rig.memory.engine->registeredCaptureCount(), 0u);
  EXPECT_TRUE(d.rig.engine->openSessions().empty());
  const auto state = run(d.session->state());
  EXPECT_FALSE(state.tasksRunning);
  EXPECT_FALSE(state.meterRunning);
}

SessionResult committed(const platform::Uuid& id, std::string text, bool submitted) {
  return SessionResult{SessionResult::Committed{id, std::move(text), submitted, std::nullopt, {}}};
}

TEST(SessionEndingTest, EachEndSendsItsCallsInOrderAndCompletesOnce) {
  struct Case {
    std::string name;
    EndMode mode;
    std::function<void(SessionRig&, Session::Parameters&)> setUp;
    std::function<void(Dictation&)> before;  // after the live text, before the end
    std::vector<std::string> calls;
    std::function<SessionResult(const platform::Uuid&)> result;
  };
  const Case cases[] = {
      {"commit without submit", EndMode::commit(false), {}, {},
       {"setPhase(finalizing)", "setSubmitPending(false)", "beginCommitText(hello world ,nosubmit,50)", "resolveSubmit(false,same)"},
       [](const auto& id) { return committed(id, "hello world", false); }},
      {"commit with submit", EndMode::commit(true), {}, {},
       {"setPhase(finalizing)", "setSubmitPending(true)", "beginCommitText(hello world,submit,50)", "resolveSubmit(true,same)"},
       [](const auto& id) { return committed(id, "hello world", true); }},
      {"a Return claimed the late-submit gate", EndMode::commit(false), {}, [](Dictation& d) { d.rig.pressReturn(d.id); },
       {"setPhase(finalizing)", "setSubmitPending(false)", "beginCommitText(hello world ,nosubmit,50)", "resolveSubmit(true,same)"},
       [](const auto& id) { return committed(id, "hello world", true); }},
      {"requestSubmit before the end", EndMode::commit(false), {}, [](Dictation& d) { run(d.session->requestSubmit()); },
       {"setSubmitPending(true)", "setPhase(finalizing)", "setSubmitPending(true)", "beginCommitText(hello world,submit,50)",
        "resolveSubmit(true,same)"},
       [](const auto& id) { return committed(id, "hello world", true); }},
      {"a terminal target", EndMode::commit(false),
       [](SessionRig&, Session::Parameters& p) { p.targetApp.bundleID = "com.apple.Terminal"; }, {},
       {"setPhase(finalizing)", "setSubmitPending(false)", "beginCommitText(hello world ,nosubmit,200)", "resolveSubmit(false,same)"},
       [](const auto& id) { return committed(id, "hello world", false); }},
      {"cancel", EndMode::cancel(), {}, {}, {"setPhase(finalizing)", "clearMarkedText"},
       [](const auto& id) { return SessionResult{SessionResult::Cancelled{id, "hello world"}}; }},
      {"cancel abandoning the route", EndMode::cancel(), {}, [](Dictation& d) { run(d.session->setAbandonRouteOnCancel(true)); },
       {"setPhase(finalizing)", "abandonRoute"},
       [](const auto& id) { return SessionResult{SessionResult::Cancelled{id, "hello world"}}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dictation d(c.setUp);
    d.speak();
    if (c.before) c.before(d);
    d.end(c.mode).wait();
    EXPECT_EQ(d.callsAfterSpeech(), c.calls);
    EXPECT_EQ(d.rig.completed(), std::vector<SessionResult>{c.result(d.id)});
    EXPECT_TRUE(d.rig.undeliveredTexts().empty());
    const auto state = run(d.session->state());
    EXPECT_EQ(state.capture, CaptureState::delivered);
    EXPECT_EQ(state.asr, ASRState::done);
    EXPECT_EQ(state.ime, c.mode.kind == EndMode::Kind::cancel ? IMEState::cleared : IMEState::committed);
    expectNothingLeft(d);
  }
}

TEST(SessionEndingTest, ACommitOfNothingStillBeginsSealsAndResolves) {
  Dictation d([](SessionRig& rig, Session::Parameters&) {
    rig.engine->update = [](std::size_t) -> std::optional<engine::adapter::StreamingUpdate> { return std::nullopt; };
    rig.engine->result.text = "";
  });
  run(d.session->routeDidBecomeActive(std::nullopt));
  d.baseline = d.rig.presentation->callsSnapshot().size();
  d.end(EndMode::commit(false)).wait();
  EXPECT_EQ(d.callsAfterSpeech(), (std::vector<std::string>{"setPhase(finalizing)", "setSubmitPending(false)",
                                                            "beginCommitText(,nosubmit,50)", "resolveSubmit(false,same)"}));
  EXPECT_EQ(d.rig.completed(), std::vector<SessionResult>{committed(d.id, "", false)});
  EXPECT_EQ(d.rig.gate.state(), ime_model::LateSubmitDecisionGate::State(ime_model::LateSubmitDecisionGate::StateCases::closed{d.id}))
      << "the decision was sealed";
  EXPECT_TRUE(d.rig.undeliveredTexts().empty());
}

TEST(SessionEndingTest, AFocusLossKeepsOnlyARestThatHoldsMoreThanBlanks) {
  const struct {
    std::string name;
    std::string shown;
    std::optional<std::int64_t> realized;
    std::vector<std::string> kept;
  } cases[] = {
      {"11 shown, 5 realized", "hello world", 5, {" world"}},
      {"all realized", "hello world", 11, {}},
      {"only blanks left", "hello \n ", 5, {}},
      {"nothing reported", "hello world", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dictation d([&](SessionRig& rig, Session::Parameters&) {
      rig.engine->update = [text = c.shown](std::size_t) { return std::optional(testing::partialUpdate(text)); };
    });
    d.speak("setMarkedText(" + c.shown + ",0,200)");
    if (c.realized) d.session->fieldHolds()->set(*c.realized);
    run(d.session->endAfterFocusLoss());
    EXPECT_EQ(d.rig.completed(), (std::vector<SessionResult>{SessionResult{SessionResult::Cancelled{d.id, c.shown}}}));
    EXPECT_EQ(d.rig.undeliveredTexts(), c.kept);
    const auto lines = d.rig.sink.linesStartingWith("SESSION: switched away id=" + shortID(d.id));
    EXPECT_EQ(lines.size(), c.kept.size());
    if (!c.kept.empty() && !lines.empty()) {
      EXPECT_EQ(lines[0], "SESSION: switched away id=" + shortID(d.id) + "; a field holds 5 of 11, the other 6 kept for the user");
    }
    expectNothingLeft(d);
  }
}

TEST(SessionEndingTest, AReturnDuringTheCommitUpgradesItsOperation) {
  Dictation d;
  d.speak();
  d.rig.presentation->commitAnswers = {Answer::deferred};
  auto ending = d.end(EndMode::commit(false));
  ASSERT_TRUE(testing::eventually([&] { return d.rig.presentation->deferredCount() == 1; }));
  run(d.session->requestSubmit());
  ASSERT_TRUE(d.rig.presentation->answerDeferred(true));
  ending.wait();
  EXPECT_EQ(d.callsAfterSpeech(),
            (std::vector<std::string>{"setPhase(finalizing)", "setSubmitPending(false)", "beginCommitText(hello world ,nosubmit,50)",
                                      "setSubmitPending(true)", "upgradeSubmit(same)", "resolveSubmit(false,same)"}));
  EXPECT_EQ(d.rig.completed(), std::vector<SessionResult>{committed(d.id, "hello world", true)})
      << "submitted, though the seal said false";
}

TEST(SessionEndingTest, ACommitThatFailsKeepsWhatReachedNoField) {
  const std::string reason = "IME rejected or could not complete route-bound terminal operation";
  struct Case {
    std::string name;
    std::deque<Answer> commit, resolve;
    std::optional<std::int64_t> realized;
    bool gate;
    std::string finalText;  // "" : the engine gives none and the last shown text is committed
    std::vector<std::string> undelivered;
    bool resolveSent;
  };
  const Case cases[] = {
      {"rejected, nothing realized", {Answer::rejected}, {}, std::nullopt, true, "hello world", {"hello world"}, false},
      {"uncertain, part realized", {Answer::uncertain}, {}, 5, true, "hello world", {" world"}, false},
      {"rejected, all realized", {Answer::rejected}, {}, 11, true, "hello world", {}, false},
      {"rejected, only blanks left", {Answer::rejected}, {}, 5, true, "", {}, false},
      {"applied without a gate", {}, {}, std::nullopt, false, "hello world", {}, false},
      {"applied, not resolved", {}, {Answer::uncertain}, std::nullopt, true, "hello world", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dictation d([&](SessionRig& rig, Session::Parameters&) {
      rig.withGate = c.gate;
      rig.engine->result.text = c.finalText;
      if (c.finalText.empty()) rig.engine->update = [](std::size_t) { return std::optional(testing::partialUpdate("hello  ")); };
    });
    run(d.session->routeDidBecomeActive(std::nullopt));
    d.rig.push(testing::speech(1600));
    ASSERT_TRUE(testing::eventually([&] { return d.session->textSnapshot()->get().text.starts_with("hello"); }));
    d.baseline = d.rig.presentation->callsSnapshot().size();
    d.rig.presentation->commitAnswers = c.commit;
    d.rig.presentation->resolveAnswers = c.resolve;
    if (c.realized) d.session->fieldHolds()->set(*c.realized);
    d.end(EndMode::commit(false)).wait();

    const std::string text = c.finalText.empty() ? "hello  " : c.finalText;
    EXPECT_EQ(d.rig.completed(), (std::vector<SessionResult>{SessionResult{SessionResult::Failed{d.id, text, reason}}}));
    EXPECT_EQ(d.rig.undeliveredTexts(), c.undelivered);
    const auto calls = d.callsAfterSpeech();
    EXPECT_EQ(calls.back(), "abandonRoute");
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.starts_with("beginCommitText"); }), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.starts_with("resolveSubmit"); }),
              c.resolveSent ? 1 : 0);
    EXPECT_EQ(d.rig.sink.linesStartingWith("SESSION: text reached no field id=" + shortID(d.id)).size(), c.undelivered.size());
    EXPECT_EQ(run(d.session->state()).ime, IMEState::committed);
    expectNothingLeft(d);
  }
}

// From a commit's release the text owed to the field is on disk: the shown text, then the final one
// while the input method has not answered; gone once it took it or at the end, except when the
// text went to the user's keeping (its keeper removes it once the Scratchpad's file holds it).
TEST(SessionEndingTest, TheTextOwedToTheFieldIsJournaledUntilTheInputMethodHasIt) {
  using Entry = bridge::DeliveryJournal::Entry;
  struct Case {
    std::string name;
    EndMode mode;
    bool accepted;
    bool leftForTheKeeper;
  };
  const Case cases[] = {
      {"accepted", EndMode::commit(false), true, false},
      {"refused: kept for the user", EndMode::commit(true), false, true},
      {"cancelled", EndMode::cancel(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempFolder folder("session-journal");
    auto journal = std::make_shared<bridge::DeliveryJournal>(folder.path());
    Dictation d([&](SessionRig& rig, Session::Parameters&) {
      rig.journal = journal;
      rig.engine->result.text = "hello world";
    });
    d.speak();
    EXPECT_TRUE(journal->read().empty()) << "nothing owed while the key is held";
    d.rig.presentation->commitAnswers = {Answer::deferred};
    auto ending = d.end(c.mode);
    if (c.mode.kind == EndMode::Kind::commit) {
      ASSERT_TRUE(testing::eventually([&] { return d.rig.presentation->deferredCount() == 1; }));
      EXPECT_EQ(journal->read(), (std::vector<Entry>{{d.id, "org.gnome.TextEditor", "hello world"}})) << "before the input method answers";
      d.rig.presentation->answerDeferred(c.accepted);
    }
    ending.wait();
    ASSERT_EQ(d.rig.completed().size(), 1u);
    EXPECT_EQ(d.rig.undeliveredTexts().size(), c.leftForTheKeeper ? 1u : 0u);
    EXPECT_EQ(journal->read().size(), c.leftForTheKeeper ? 1u : 0u);
  }
}

TEST(SessionEndingTest, AnEngineErrorEndsTheRouteAsCancelledWithTheShownText) {
  Dictation d;
  d.speak();
  d.rig.engine->feedError = engine::adapter::QwenEngineError{engine::adapter::QwenEngineError::Kind::recognition, "gone"};
  d.rig.push(testing::speech(1600));
  ASSERT_TRUE(testing::eventually([&] { return d.completed(); }));
  EXPECT_EQ(d.rig.completed(), (std::vector<SessionResult>{SessionResult{SessionResult::Cancelled{d.id, "hello"}}}));
  EXPECT_EQ(d.callsAfterSpeech(), std::vector<std::string>{"clearMarkedText"});
  EXPECT_EQ(d.rig.sink.linesStartingWith("SESSION: aborting dictation — engine error: gone").size(), 1u);
  run(d.session->abort());
  EXPECT_EQ(d.rig.completed().size(), 1u) << "an abort after completion does nothing";
  run(d.session->terminatePipelines(true));
  expectNothingLeft(d);
}

TEST(SessionEndingTest, TearDownsCompleteOnceAndLeaveNothingRunning) {
  {
    SCOPED_TRACE("abort while the commit awaits its begin");
    Dictation d;
    d.speak();
    d.rig.presentation->commitAnswers = {Answer::deferred};
    auto ending = d.end(EndMode::commit(false));
    ASSERT_TRUE(testing::eventually([&] { return d.rig.presentation->deferredCount() == 1; }));
    auto aborting = platform::async::detached(d.session->abort());
    ASSERT_TRUE(testing::eventually([&] { return run(d.session->state()).tearingDown; }));
    d.rig.presentation->answerDeferred(true);
    ending.wait();
    aborting.wait();
    EXPECT_EQ(d.rig.completed(), std::vector<SessionResult>{committed(d.id, "hello world", false)}) << "the field took the text";
    EXPECT_EQ(d.callsAfterSpeech(),
              (std::vector<std::string>{"setPhase(finalizing)", "setSubmitPending(false)", "beginCommitText(hello world ,nosubmit,50)",
                                        "resolveSubmit(false,same)", "stopDictating"}))
        << "the tear-down waits for the terminal operation before it closes the route";
    expectNothingLeft(d);
  }
  {
    SCOPED_TRACE("abort while the final text waits for the finalizing phase");
    Dictation d;
    d.speak();
    d.rig.presentation->holdPhase();
    auto ending = d.end(EndMode::commit(false));
    ASSERT_TRUE(testing::eventually([&] { return !run(d.session->state()).shouldRenderMarkedText; })) << "the final text arrived";
    auto aborting = platform::async::detached(d.session->abort());
    ASSERT_TRUE(testing::eventually([&] { return run(d.session->state()).tearingDown; }));
    d.rig.presentation->releasePhase();
    aborting.wait();
    ending.wait();
    EXPECT_EQ(d.rig.completed(), std::vector<SessionResult>{SessionResult{SessionResult::Aborted{d.id}}});
    EXPECT_EQ(d.callsAfterSpeech(), (std::vector<std::string>{"setPhase(finalizing)", "setSubmitPending(false)", "stopDictating"}));
    EXPECT_EQ(d.rig.sink.linesStartingWith("SESSION: finishIME id=" + shortID(d.id) + " — torn down before its terminal operation").size(),
              1u);
    expectNothingLeft(d);
  }
  {
    SCOPED_TRACE("abort while the final text waits behind live text");
    Dictation d([](SessionRig& rig, Session::Parameters&) {
      rig.engine->update = [](std::size_t fed) { return std::optional(testing::partialUpdate(fed <= 1600 ? "hello" : "hello there")); };
    });
    d.speak();
    d.rig.presentation->markedTextHold.arm();
    d.rig.push(testing::speech(1600));
    ASSERT_TRUE(testing::eventually([&] { return d.rig.presentation->markedTextHold.held(); }));
    auto ending = d.end(EndMode::commit(false));
    ASSERT_TRUE(testing::eventually([&] {
      const auto lines = d.rig.sink.unifiedLines();
      return std::ranges::any_of(lines, [](const std::string& line) { return line.find("] Finalized: ") != std::string::npos; });
    }));
    auto aborting = platform::async::detached(d.session->abort());
    ASSERT_TRUE(testing::eventually([&] { return run(d.session->state()).tearingDown; }));
    d.rig.presentation->markedTextHold.release();
    aborting.wait();
    ending.wait();
    EXPECT_EQ(d.rig.completed(), std::vector<SessionResult>{SessionResult{SessionResult::Aborted{d.id}}});
    EXPECT_EQ(d.callsAfterSpeech(), (std::vector<std::string>{"setMarkedText(hello there,0,200)", "setPhase(finalizing)",
                                                              "setSubmitPending(false)", "stopDictating"}))
        << "no terminal operation starts for a session torn down";
    expectNothingLeft(d);
  }
  {
    SCOPED_TRACE("two overlapping aborts");
    Dictation d;
    d.speak();
    auto first = platform::async::detached(d.session->abort());
    auto second = platform::async::detached(d.session->abort());
    first.wait();
    second.wait();
    EXPECT_EQ(d.rig.completed(), std::vector<SessionResult>{SessionResult{SessionResult::Aborted{d.id}}});
    EXPECT_EQ(run(d.session->state()).ime, IMEState::tornDown);
    expectNothingLeft(d);
  }
  {
    SCOPED_TRACE("end after focus loss keeps the unrealized rest");
    Dictation d;
    d.speak();
    d.session->fieldHolds()->set(2);
    run(d.session->endAfterFocusLoss());
    EXPECT_EQ(d.rig.completed(), (std::vector<SessionResult>{SessionResult{SessionResult::Cancelled{d.id, "hello"}}}));
    EXPECT_EQ(d.rig.undeliveredTexts(), std::vector<std::string>{"llo"});
    EXPECT_EQ(d.rig.sink.linesStartingWith("SESSION: switched away id=" + shortID(d.id) +
                                           "; a field holds 2 of 5, the other 3 kept for the user")
                  .size(),
              1u);
    EXPECT_EQ(d.callsAfterSpeech(), std::vector<std::string>{"abandonRoute"});
    EXPECT_EQ(d.session->diag()->snapshot().ending, "focus-lost");
    expectNothingLeft(d);
  }
  {
    SCOPED_TRACE("end(cancel) leaves nothing behind");
    Dictation d;
    d.speak();
    d.end(EndMode::cancel()).wait();
    EXPECT_EQ(d.session->diag()->snapshot().ending, "cancel");
    expectNothingLeft(d);
    run(d.session->abort());
    EXPECT_EQ(d.rig.completed().size(), 1u) << "an abort after completion does nothing";
    const auto calls = d.rig.presentation->callsSnapshot().size();
    run(d.session->requestSubmit());
    EXPECT_EQ(d.rig.presentation->callsSnapshot().size(), calls);
    EXPECT_TRUE(d.rig.sink.linesStartingWith("SESSION: requestSubmit").empty()) << "a Return after completion logs nothing";
  }
}

TEST(SessionEndingTest, AHeldContinuationWaitsForItsReleaseOrTearDown) {
  auto handoffSetUp = [](std::shared_ptr<capture::CaptureHandoff>& handoff) {
    return [&handoff](SessionRig&, Session::Parameters& p) {
      handoff = std::make_shared<capture::CaptureHandoff>(platform::Uuid::random());
      p.id = handoff->sessionID;
      p.captureOrigin = capture::CaptureOrigin{capture::CaptureOrigin::Continuation{handoff}};
    };
  };
  {
    SCOPED_TRACE("cancel before any release");
    std::shared_ptr<capture::CaptureHandoff> handoff;
    Dictation d(handoffSetUp(handoff));
    auto ending = platform::async::detached(d.session->end(EndMode::cancel(), nullptr));
    ASSERT_TRUE(testing::eventually([&] { return d.session->drainSignal()->get().has_value(); }));
    handoff->pipeline->send(capture::SampleArray(testing::speech(640)));
    ending.wait();
    EXPECT_EQ(d.rig.completed(), (std::vector<SessionResult>{SessionResult{SessionResult::Cancelled{d.id, "hello world"}}}));
    EXPECT_TRUE(d.rig.presentation->callsSnapshot().empty()) << "no input-method traffic";
  }
  {
    SCOPED_TRACE("torn down while waiting for the release");
    std::shared_ptr<capture::CaptureHandoff> handoff;
    Dictation d(handoffSetUp(handoff));
    auto ending = platform::async::detached(d.session->end(EndMode::commit(false), nullptr));
    ASSERT_TRUE(testing::eventually([&] { return d.session->drainSignal()->get().has_value(); }));
    handoff->pipeline->send(capture::SampleArray(testing::silence(640)));
    const std::string waiting = "SESSION: finishIME id=" + shortID(d.id) + " mode=commit waiting for the predecessor's Return";
    ASSERT_TRUE(testing::eventually([&] { return !d.rig.sink.linesStartingWith(waiting).empty(); }));
    run(d.session->abort());
    ending.wait();
    EXPECT_EQ(d.rig.completed(), std::vector<SessionResult>{SessionResult{SessionResult::Aborted{d.id}}});
    EXPECT_EQ(d.rig.sink.linesStartingWith("SESSION: finishIME id=" + shortID(d.id) + " — torn down before its route was claimed").size(),
              1u);
    EXPECT_TRUE(d.rig.presentation->callsSnapshot().empty());
    EXPECT_TRUE(handoff->pipeline->finished());
  }
}

}  // namespace
}  // namespace tamsel::app::coordination
