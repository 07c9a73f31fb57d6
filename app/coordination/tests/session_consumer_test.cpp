// The consumer's live text (what reaches the presentation, when the first-text callback fires), the
// level meter on the clock, and route activations that come late in a dictation.
#include <atomic>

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

const field::InsertionContext kFieldContext{"Dear ", "", std::nullopt, false, 5, 5, 0, 5};

std::vector<std::string> markedTexts(const std::vector<std::string>& calls) {
  std::vector<std::string> found;
  for (const auto& call : calls)
    if (call.starts_with("setMarkedText(")) found.push_back(call);
  return found;
}

// Each feed answers the next scripted partial, through the sink and as its value: every partial
// reaches the consumer twice.
struct ScriptedPartials {
  explicit ScriptedPartials(std::vector<capture::LiveText> script, bool held = false) {
    d.emplace([&, held](SessionRig& rig, Session::Parameters& p) {
      rig.engine->update = [script](std::size_t fed) {
        const std::size_t at = std::min(fed / 160, script.size()) - 1;
        return std::optional(testing::partialUpdate(script[at].text, script[at].frozenUTF16));
      };
      p.onFirstNonEmptyMarkedText = [this](const platform::Uuid&) { ++firstTexts; };
      if (held) {
        p.id = handoff->sessionID;
        p.captureOrigin = capture::CaptureOrigin{capture::CaptureOrigin::Continuation{handoff}};
      }
    });
    held_ = held;
  }
  // Feeds one batch and waits until the consumer has seen its partial.
  void next(const capture::LiveText& expected) {
    const auto batch = speech(160);
    if (held_) {
      handoff->pipeline->send(capture::SampleArray(batch));
    } else {
      d->rig.push(batch);
    }
    ++fed;
    ASSERT_TRUE(testing::eventually([&] {
      return d->session->diag()->snapshot().feeds == fed && d->session->textSnapshot()->get() == expected;
    }));
  }
  std::shared_ptr<capture::CaptureHandoff> handoff = std::make_shared<capture::CaptureHandoff>(platform::Uuid::random());
  std::optional<Dictation> d;
  std::atomic<int> firstTexts = 0;
  std::int64_t fed = 0;
  bool held_ = false;
};

TEST(SessionConsumerTest, OnlyAChangedPartialIsShownAndTheFirstTextIsAnnouncedOnce) {
  const std::vector<capture::LiveText> script = {{"", 0}, {"we", 0}, {"we", 0}, {"we", 3}, {"we are", 3}, {" we  are ", 3}, {"", 0}};
  ScriptedPartials s(script);
  run(s.d->session->routeDidBecomeActive(kFieldContext));
  for (const auto& partial : script) s.next(partial);
  // The route send showed the empty text; the first empty partial equals what was last shown.
  EXPECT_EQ(markedTexts(s.d->rig.presentation->callsSnapshot()),
            (std::vector<std::string>{"setMarkedText(,0,200)", "setMarkedText(we,0,200)", "setMarkedText(we,3,200)",
                                      "setMarkedText(we are,3,200)", "setMarkedText( we  are ,3,200)",
                                      "setMarkedText(,0,200)"}));
  EXPECT_EQ(s.firstTexts, 1);
  // Each change of the count of words heard is logged, without the words.
  const std::string heard = "SESSION heard: id=" + shortID(s.d->session->id());
  EXPECT_EQ(s.d->rig.sink.linesStartingWith(heard),
            (std::vector<std::string>{heard + " words=1", heard + " words=2", heard + " words=0"}));
  run(s.d->session->abort());
}

TEST(SessionConsumerTest, AHeldSessionKeepsItsTextBackUntilItsRelease) {
  const std::vector<capture::LiveText> script = {{"we", 0}, {"we are", 0}};
  ScriptedPartials s(script, true);
  for (const auto& partial : script) s.next(partial);
  EXPECT_TRUE(s.d->rig.presentation->callsSnapshot().empty()) << "held: nothing sent";
  EXPECT_EQ(s.firstTexts, 0);
  EXPECT_EQ(run(s.d->session->releasePresentation(kFieldContext)), "org.gnome.TextEditor");
  EXPECT_EQ(s.d->rig.presentation->callsSnapshot(),
            (std::vector<std::string>{"setInsertionContext(Dear ||5)", "setPhase(dictating)", "setMarkedText(we are,0,200)"}));
  EXPECT_EQ(s.firstTexts, 1) << "the text sent inside the route send is announced once";
  s.next({"we are", 0});
  EXPECT_EQ(markedTexts(s.d->rig.presentation->callsSnapshot()).size(), 1u) << "an unchanged partial is not sent again";
  run(s.d->session->abort());
}

TEST(SessionMeterTest, TheLevelGoesOutEvery33MillisecondsOnTheClockUntilTheTearDown) {
  Dictation d;
  auto& clock = d.rig.memory.clock;
  auto& presentation = *d.rig.presentation;
  ASSERT_TRUE(testing::eventually([&] { return presentation.levelCount() == 1 && clock.pendingWakes() >= 1; }));
  for (int level = 2; level <= 4; ++level) {
    clock.advance(std::chrono::milliseconds(33));
    ASSERT_TRUE(testing::eventually([&] { return presentation.levelCount() == level && clock.pendingWakes() >= 1; })) << level;
  }
  run(d.session->abort());
  EXPECT_FALSE(run(d.session->state()).meterRunning);
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(presentation.levelCount(), 4);
}

TEST(SessionRouteTest, ALateActivationSendsOnlyWhatTheDictationStillShows) {
  {
    SCOPED_TRACE("while draining: finalizing phase and the text, no field context, no left-context decision");
    Dictation d;
    d.rig.push(speech(1600));
    ASSERT_TRUE(testing::eventually([&] { return d.session->textSnapshot()->get().text == "hello"; }));
    d.rig.contextWanted = true;  // after the start: it would wait for the decision
    auto ending = platform::async::detached(d.session->end(EndMode::commit(false), nullptr));
    ASSERT_TRUE(testing::eventually([&] { return d.has("setSubmitPending(false)"); }));
    EXPECT_EQ(run(d.session->routeDidBecomeActive(kFieldContext)), "org.gnome.TextEditor");
    d.rig.push(silence(1024));
    ending.wait();
    EXPECT_EQ(d.rig.presentation->callsSnapshot(),
              (std::vector<std::string>{"setMarkedText(hello,0,200)", "setPhase(finalizing)", "setSubmitPending(false)",
                                        "setPhase(finalizing)", "setMarkedText(hello,0,200)",
                                        "beginCommitText(hello world ,nosubmit,50)", "resolveSubmit(false,same)"}));
    EXPECT_TRUE(d.rig.decided.empty());
    EXPECT_EQ(d.rig.completed().size(), 1u);
  }
  {
    SCOPED_TRACE("after the final text: the route only becomes active");
    Dictation d;
    d.rig.presentation->commitAnswers = {testing::RecordingPresentation::Answer::deferred};
    auto ending = d.end(EndMode::commit(false));
    ASSERT_TRUE(testing::eventually([&] { return d.rig.presentation->deferredCount() == 1; }));
    const auto before = d.rig.presentation->callsSnapshot();
    EXPECT_FALSE(run(d.session->routeDidBecomeActive(kFieldContext)));
    EXPECT_EQ(run(d.session->state()).ime, IMEState::active);
    EXPECT_EQ(d.rig.presentation->callsSnapshot(), before) << "nothing sent";
    d.rig.presentation->answerDeferred(true);
    ending.wait();
    EXPECT_EQ(d.rig.completed().size(), 1u);
  }
}

TEST(SessionRouteTest, AnActivationDuringATearDownSendsNothing) {
  Dictation d;
  d.rig.presentation->clearAnswers = {testing::RecordingPresentation::Answer::deferred};
  auto aborting = platform::async::detached(d.session->abort());
  ASSERT_TRUE(testing::eventually([&] { return d.rig.presentation->deferredCount() == 1; }));
  EXPECT_FALSE(run(d.session->routeDidBecomeActive(kFieldContext)));
  d.rig.presentation->answerDeferred(true);
  aborting.wait();
  EXPECT_EQ(d.rig.presentation->callsSnapshot(), std::vector<std::string>{"stopDictating"})
      << "no route is sent after the session closed it";
  EXPECT_EQ(run(d.session->state()).ime, IMEState::tornDown);
}

}  // namespace
}  // namespace tamsel::app::coordination
