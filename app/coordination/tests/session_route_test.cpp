#include <gtest/gtest.h>

#include "app/coordination/session.h"
#include "app/coordination/tests/session_dictation.h"

namespace tamsel::app::coordination {
namespace {

using capture::EndMode;
using testing::Dictation;
using testing::run;
using testing::SessionRig;
using testing::silence;
using testing::speech;

const field::InsertionContext kRouteContext{"Dear ", "", std::nullopt, false, 5, 5, 0, 5};

TEST(SessionRouteTest, ActivationSendsTheRouteOnceAndNotForAHeldSession) {
  Dictation d;
  const auto bound = run(d.session->routeDidBecomeActive(kRouteContext));
  EXPECT_EQ(bound, "org.gnome.TextEditor");
  EXPECT_FALSE(run(d.session->routeDidBecomeActive(kRouteContext))) << "a second report sends nothing";
  EXPECT_EQ(d.rig.presentation->callsSnapshot(),
            (std::vector<std::string>{"setInsertionContext(Dear ||5)", "setPhase(dictating)", "setMarkedText(,0,200)"}));
  EXPECT_TRUE(run(d.session->state()).meterRunning);
  run(d.session->abort());

  std::shared_ptr<capture::CaptureHandoff> handoff = std::make_shared<capture::CaptureHandoff>(platform::Uuid::random());
  Dictation held([&](SessionRig&, Session::Parameters& p) {
    p.id = handoff->sessionID;
    p.captureOrigin = capture::CaptureOrigin{capture::CaptureOrigin::Continuation{handoff}};
  });
  EXPECT_FALSE(run(held.session->routeDidBecomeActive(kRouteContext)));
  EXPECT_TRUE(held.rig.presentation->callsSnapshot().empty());
  EXPECT_FALSE(run(held.session->state()).meterRunning) << "a held session starts no meter";
  EXPECT_EQ(held.rig.sink.linesStartingWith("SESSION: route activation ignored id=" + shortID(held.id) +
                                            " — continuation still held behind its predecessor")
                .size(),
            1u);
  run(held.session->abort());
}

// A held continuation over its hand-off channel, with live text it keeps back.
struct HandoffHolder {
  std::shared_ptr<capture::CaptureHandoff> handoff = std::make_shared<capture::CaptureHandoff>(platform::Uuid::random());
};
struct HeldDictation : HandoffHolder, Dictation {
  HeldDictation()
      : Dictation([this](SessionRig&, Session::Parameters& p) {
          p.id = handoff->sessionID;
          p.captureOrigin = capture::CaptureOrigin{capture::CaptureOrigin::Continuation{handoff}};
        }) {}
  void hear(std::vector<float> batch) { handoff->pipeline->send(capture::SampleArray(std::move(batch))); }
};

TEST(SessionRouteTest, ReleaseDuringDrainingSendsContextThenFinalizingThenText) {
  HeldDictation d;
  d.hear(speech(1600));
  ASSERT_TRUE(testing::eventually([&] { return d.session->textSnapshot()->get().text == "hello"; }));
  EXPECT_TRUE(d.rig.presentation->callsSnapshot().empty()) << "held: nothing sent";
  auto ending = platform::async::detached(d.session->end(EndMode::commit(false), nullptr));
  ASSERT_TRUE(testing::eventually([&] { return d.session->drainSignal()->get().has_value(); }));
  d.hear(silence(1024));
  const std::string waiting = "SESSION: finishIME id=" + shortID(d.id) + " mode=commit waiting";
  ASSERT_TRUE(testing::eventually([&] { return !d.rig.sink.linesStartingWith(waiting).empty(); }));
  EXPECT_EQ(run(d.session->releasePresentation(kRouteContext)), "org.gnome.TextEditor");
  ending.wait();
  EXPECT_EQ(d.rig.presentation->callsSnapshot(),
            (std::vector<std::string>{"setInsertionContext(Dear ||5)", "setPhase(finalizing)", "setMarkedText(hello world,0,200)",
                                      "beginCommitText(hello world ,nosubmit,50)", "resolveSubmit(false,same)"}));
  EXPECT_EQ(d.rig.completed().size(), 1u);
  EXPECT_EQ(d.rig.completed()[0].caseName(), "committed");
}

TEST(SessionRouteTest, ReleaseWhoseCaptureStartsDrainingDuringTheSendSendsFinalizingAfter) {
  HeldDictation d;
  d.hear(speech(1600));
  ASSERT_TRUE(testing::eventually([&] { return d.session->textSnapshot()->get().text == "hello"; }));
  d.rig.presentation->holdPhase();
  auto release = platform::async::detached(d.session->releasePresentation(kRouteContext));
  ASSERT_TRUE(testing::eventually([&] { return d.rig.presentation->phaseHeld(); }));
  auto ending = platform::async::detached(d.session->end(EndMode::commit(false), nullptr));
  ASSERT_TRUE(testing::eventually([&] { return d.session->drainSignal()->get().has_value(); }));
  d.rig.presentation->releasePhase();
  release.wait();
  d.hear(silence(1024));
  ending.wait();
  const auto calls = d.rig.presentation->callsSnapshot();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"setInsertionContext(Dear ||5)", "setPhase(dictating)", "setMarkedText(hello,0,200)",
                                      "setPhase(finalizing)"}));
  EXPECT_EQ(d.rig.completed().size(), 1u);
}

TEST(SessionRouteTest, ATextThatChangedDuringTheSendIsSentAgain) {
  HeldDictation d;
  d.rig.engine->update = [](std::size_t fed) { return std::optional(testing::partialUpdate(fed < 2000 ? "hello" : "hello there")); };
  d.hear(speech(1600));
  ASSERT_TRUE(testing::eventually([&] { return d.session->textSnapshot()->get().text == "hello"; }));
  d.rig.presentation->holdPhase();
  auto release = platform::async::detached(d.session->releasePresentation(kRouteContext));
  ASSERT_TRUE(testing::eventually([&] { return d.rig.presentation->phaseHeld(); }));
  d.hear(speech(1600));
  ASSERT_TRUE(testing::eventually([&] { return d.session->textSnapshot()->get().text == "hello there"; }));
  EXPECT_FALSE(run(d.session->releasePresentation(kRouteContext))) << "a release in flight makes a second one do nothing";
  d.rig.presentation->releasePhase();
  release.wait();
  EXPECT_EQ(d.rig.presentation->callsSnapshot(),
            (std::vector<std::string>{"setInsertionContext(Dear ||5)", "setPhase(dictating)", "setMarkedText(hello,0,200)",
                                      "setMarkedText(hello there,0,200)"}));
  EXPECT_TRUE(run(d.session->state()).meterRunning) << "a released session that still captures meters";
  EXPECT_FALSE(run(d.session->releasePresentation(kRouteContext))) << "a second release does nothing";
  run(d.session->abort());
}

// Left context: the start waits (on the clock) for the route's decision, then gives the recogniser
// the text before the caret, before any audio.
struct LeftContextRig {
  explicit LeftContextRig(std::optional<field::LeftContextGate::Decision> decision, bool recorded = false) {
    rig.contextWanted = true;
    rig.dictationsRecorded = recorded;
    if (decision) rig.decision = *decision;
    auto p = rig.parameters();
    id = p.id;
    session = rig.make(p);
    starting.emplace(platform::async::detached(session->start("en", 200)));
  }
  // Advances the clock 10 ms once both the meter and the left-context wait sleep on it.
  void tick() {
    EXPECT_TRUE(testing::eventually([&] { return starting->isFinished() || rig.memory.clock.pendingWakes() >= 2; }));
    rig.memory.clock.advance(std::chrono::milliseconds(10));
  }
  // The route activates once the start waits for the decision.
  std::optional<std::string> activate() {
    EXPECT_TRUE(testing::eventually([&] { return rig.memory.clock.pendingWakes() >= 2; }));
    return run(session->routeDidBecomeActive(kRouteContext));
  }
  std::string line() {
    starting->wait();
    const auto lines = rig.sink.linesStartingWith("LEFTCTX: session=" + shortID(id));
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? "" : lines[0];
  }
  SessionRig rig;
  platform::Uuid id;
  std::shared_ptr<Session> session;
  std::optional<platform::async::Task<void>> starting;
};

TEST(SessionLeftContextTest, TheStartWaitsForTheRoutesDecisionAndLogsEveryOutcome) {
  const std::string id8 = "LEFTCTX: session=";
  {
    SCOPED_TRACE("no route within the wait");
    LeftContextRig l(std::nullopt);
    while (!l.starting->isFinished()) l.tick();
    EXPECT_EQ(l.line(), id8 + shortID(l.id) + " used=false chars=0 gate=unknown (no route within 300ms)");
    run(l.session->abort());
  }
  {
    SCOPED_TRACE("a known text arriving mid-wait");
    LeftContextRig l(field::LeftContextGate::Known{"Dear Sir or", "ax+ime agree"});
    for (int i = 0; i < 5; ++i) l.tick();
    EXPECT_EQ(l.activate(), "org.gnome.TextEditor");
    l.tick();
    EXPECT_EQ(l.line(), id8 + shortID(l.id) + " used=true chars=11 words=3 gate=ax+ime agree engine=used: scripted waited=60ms");
    const auto names = l.rig.engine->callNames();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[1], "setLeftContext") << "before any audio";
    EXPECT_EQ(l.rig.decided, (std::vector<std::pair<std::string, std::string>>{{"Dear ", "org.gnome.TextEditor"}}));
    run(l.session->abort());
  }
  {
    SCOPED_TRACE("the recogniser refuses, and recorded dictations carry the text");
    LeftContextRig l(field::LeftContextGate::Known{"say \"hi\"", "ok"}, true);
    l.rig.engine->leftContextStatus = "unused: rebuild failed";
    l.activate();
    l.tick();
    EXPECT_EQ(l.line(), id8 + shortID(l.id) +
                            " used=false chars=8 words=2 text=\"say \\\"hi\\\"\" gate=ok reason=\"rebuild failed\" waited=10ms");
    run(l.session->abort());
  }
  {
    SCOPED_TRACE("unknown, and the start of a field");
    LeftContextRig unknown(field::LeftContextGate::Unknown{"not a text role; AXGroup"});
    unknown.activate();
    unknown.tick();
    EXPECT_EQ(unknown.line(), id8 + shortID(unknown.id) + " used=false chars=0 gate=unknown (not a text role; AXGroup) waited=10ms");
    LeftContextRig start(field::LeftContextGate::Known{"", "empty field"});
    start.activate();
    start.tick();
    EXPECT_EQ(start.line(), id8 + shortID(start.id) + " used=false chars=0 gate=start of field, empty field waited=10ms");
    for (const auto& call : start.rig.engine->callNames()) EXPECT_NE(call, "setLeftContext");
    run(unknown.session->abort());
    run(start.session->abort());
  }
  {
    SCOPED_TRACE("a tear-down during the wait");
    LeftContextRig l(std::nullopt);
    for (int i = 0; i < 3; ++i) l.tick();
    auto aborting = platform::async::detached(l.session->abort());
    ASSERT_TRUE(testing::eventually([&] { return run(l.session->state()).tearingDown; }));
    l.tick();
    aborting.wait();
    EXPECT_EQ(l.line(), id8 + shortID(l.id) + " used=false chars=0 gate=unknown (no route within 40ms)");
    EXPECT_TRUE(l.rig.engine->openSessions().empty()) << "the recogniser session opened before the wait is abandoned";
    EXPECT_EQ(l.rig.memory.engine->registeredCaptureCount(), 0u);
    EXPECT_FALSE(run(l.session->state()).tasksRunning);
    EXPECT_EQ(l.rig.completed().size(), 1u);
  }
}

TEST(SessionLeftContextTest, AHeldContinuationNeverWaits) {
  SessionRig rig;
  rig.contextWanted = true;
  auto handoff = std::make_shared<capture::CaptureHandoff>(platform::Uuid::random());
  auto p = rig.parameters();
  p.id = handoff->sessionID;
  p.captureOrigin = capture::CaptureOrigin{capture::CaptureOrigin::Continuation{handoff}};
  auto session = rig.make(p);
  run(session->start("en", 200));
  EXPECT_EQ(rig.sink.linesStartingWith("LEFTCTX: session=" + shortID(p.id) +
                                       " used=false chars=0 gate=unknown (continuation, held)")
                .size(),
            1u);
  run(session->abort());
}

TEST(SessionConsumerTest, ACommitOnlyTargetGetsFrozenWordsAndAnAlignedFinalText) {
  Dictation d([](SessionRig& rig, Session::Parameters& p) {
    rig.commitOnly = true;
    p.targetApp.bundleID = "org.gnome.Terminal";
    rig.engine->update = [](std::size_t fed) { return std::optional(testing::partialUpdate(fed < 3000 ? "make test" : "make test now")); };
    rig.engine->result.text = "mate test now";
  });
  d.speak("setMarkedText(make test,0,200)");  // at uptime 0
  d.rig.memory.clock.advance(std::chrono::milliseconds(600));
  d.rig.push(speech(1600));
  ASSERT_TRUE(testing::eventually([&] { return d.has("setMarkedText(make test now,10,200)"); }));
  d.end(EndMode::commit(false)).wait();
  EXPECT_TRUE(d.has("beginCommitText(make test now ,nosubmit,200)")) << "the frozen words stay as committed";
  EXPECT_EQ(d.rig.completed().size(), 1u);
}

}  // namespace
}  // namespace tamsel::app::coordination
