// Continuations on a coordinator over real sessions: Return with Shift and a listening dictation's
// 300 s go on in a held session that takes the capture over without a gap and claims the route only
// after the predecessor's completion and the settle time; a listening dictation follows the focus
// and the user's typing quietly; the claim waits for the target to come back and gives up at stop.
#include <gtest/gtest.h>

#include "app/coordination/resident_coordinator.h"
#include "app/coordination/tests/coordinator_rig.h"

namespace tamsel::app::coordination {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Completion = TamselManagedSessionCompletion;
using Event = TamselResidentCoordinatorEvent;
namespace KeyCodes = platform::event_tap::KeyCodes;

using platform::event_tap::EventFlags::shift;

// Taps the key (with Shift: listening) and waits for live text: a hands-free dictation.
std::shared_ptr<Session> handsFree(CoordinatorRig& rig, bool listening) {
  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption, listening ? shift : 0)));
  auto session = rig.speaking();
  EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
  EXPECT_EQ(rig.coordinator->hotkeyState().which(), Case::locked);
  EXPECT_EQ(rig.coordinator->listening(), listening);
  return session;
}

std::shared_ptr<Session> gestureSession(const CoordinatorRig& rig) {
  const auto session = rig.coordinator->hotkeyState().session();
  return session ? *session : nullptr;
}

// A press and release of the key on a hands-free dictation: its commit.
void finish(CoordinatorRig& rig) {
  EXPECT_TRUE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  EXPECT_TRUE(rig.inject(capture::testing::up(DictationKey::rightOption)));
}

std::string endingName(const std::optional<Completion>& completion) {
  if (!completion) return "none";
  if (const auto* c = std::get_if<Completion::Committed>(&completion->value)) return c->submitted ? "committed+submit" : "committed";
  if (std::holds_alternative<Completion::Cancelled>(completion->value)) return "cancelled";
  if (std::holds_alternative<Completion::Aborted>(completion->value)) return "aborted";
  return "failed";
}

std::size_t callsOf(const CoordinatorRig& rig, const std::string& call) {
  const auto calls = rig.presentation->callsSnapshot();
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// The number after " key=" in a log line; -1 when absent.
std::int64_t numberIn(const std::string& line, const std::string& key) {
  const auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return -1;
  return std::stoll(line.substr(at + key.size() + 2));
}

std::string onlyLine(const CoordinatorRig& rig, const std::string& head) {
  const auto lines = rig.sink.linesStartingWith(head);
  EXPECT_EQ(lines.size(), 1u) << head;
  return lines.empty() ? std::string() : lines.front();
}

// Samples the scripted engine was fed for one recogniser session.
std::int64_t fedTo(const CoordinatorRig& rig, const std::string& recogniser) {
  std::int64_t total = 0;
  for (const auto& call : rig.stt->callsSnapshot())
    if (call.session == recogniser && (call.name == "feed" || call.name == "feedFinalizing")) total += static_cast<std::int64_t>(call.samples);
  return total;
}

bool claimed(const CoordinatorRig& rig, const std::shared_ptr<Session>& next) {
  return !rig.sink.linesStartingWith("CONVERSE route session=" + shortID(next->id()) + " predecessor=").empty();
}

TEST(ResidentCoordinatorContinuation, ReturnWithShiftCommitsOnceAndTheContinuationTakesOverWithoutAGap) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  const auto first = handsFree(rig, false);
  ASSERT_TRUE(first);
  const auto routesBefore = callsOf(rig, "setPhase(dictating)");

  EXPECT_TRUE(rig.press(KeyCodes::returnKey, shift));
  const auto next = gestureSession(rig);
  ASSERT_TRUE(next);
  EXPECT_NE(next->id(), first->id());
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::locked);
  EXPECT_TRUE(coordinator.continuationHeld(next->id()));
  EXPECT_EQ(onlyLine(rig, "CONVERSE submit+continue"), "CONVERSE submit+continue session=" + shortID(first->id()) +
                                                           " next=" + shortID(next->id()) + " pendingPredecessors=0");
  const auto changes = rig.eventsOf<Event::SessionPresentationChanged>();
  const auto last = std::find_if(changes.rbegin(), changes.rend(), [&](const auto& c) { return c.id == first->id(); });
  ASSERT_NE(last, changes.rend());
  EXPECT_EQ(last->presentation.gesture, DictationGesture::released);
  EXPECT_EQ(last->presentation.indicatorPhase, SessionIndicatorPhase::finalizing);
  EXPECT_TRUE(last->presentation.submitPending);
  EXPECT_EQ(rig.take(rig.lessonsSeen), (std::vector<std::string>{"spoke", "started(tap)", "continued"}));

  const auto done = rig.completion(first->id());
  EXPECT_EQ(endingName(done), "committed+submit");
  const auto completedAt = rig.clock.now();
  EXPECT_EQ(callsOf(rig, "setPhase(dictating)"), routesBefore) << "the continuation shows nothing before its claim";
  ASSERT_TRUE(rig.drive([&] { return claimed(rig, next); }));
  EXPECT_GE(rig.clock.now() - completedAt, 150ms);
  EXPECT_FALSE(coordinator.continuationHeld(next->id()));
  const auto route = onlyLine(rig, "CONVERSE route session=" + shortID(next->id()) + " predecessor=");
  EXPECT_TRUE(route.starts_with("CONVERSE route session=" + shortID(next->id()) + " predecessor=" + shortID(first->id()))) << route;
  EXPECT_EQ(numberIn(route, "settleMs"), 150);
  EXPECT_GE(numberIn(route, "totalMs"), numberIn(route, "predecessorMs") + 150);
  EXPECT_TRUE(route.ends_with(" bound=org.gnome.TextEditor")) << route;
  // The route goes to the continuation only after the predecessor's commit and its Return.
  const auto calls = rig.presentation->callsSnapshot();
  const auto lastRoute = std::find(calls.rbegin(), calls.rend(), "setPhase(dictating)");
  const auto commit = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("beginCommitText(hello world,submit"); });
  ASSERT_NE(commit, calls.end());
  EXPECT_GT(std::distance(calls.begin(), lastRoute.base()), std::distance(calls.begin(), commit));

  // No audio lost or doubled at the seam: what the predecessor was delivered is what it used plus
  // what it handed on, and the continuation's first batch starts with exactly the handed-on part.
  const auto handoff = onlyLine(rig, "CONVERSE handoff session=" + shortID(first->id()));
  const auto used = numberIn(handoff, "predecessorSamples");
  const auto carried = numberIn(handoff, "carriedSamples");
  const auto late = numberIn(handoff, "lateSamples");
  EXPECT_EQ(numberIn(handoff, "deliveredToPredecessor"), used + carried + late) << handoff;
  EXPECT_EQ(numberIn(handoff, "lostSamples"), 0);
  EXPECT_EQ(fedTo(rig, "rec-1"), used) << "the engine got what the predecessor captured";
  const auto firstSample = onlyLine(rig, "CONVERSE next first-sample session=" + shortID(next->id()));
  EXPECT_EQ(numberIn(firstSample, "handedOffSamples"), carried + late) << firstSample;

  finish(rig);
  EXPECT_EQ(endingName(rig.completion(next->id())), "committed");
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(next->id()) && !coordinator.keepsSession(first->id()); }));
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle);
  const auto all = rig.presentation->callsSnapshot();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& c) { return c.starts_with("beginCommitText("); }), 2)
      << "one commit per session";
  EXPECT_EQ(rig.eventsOf<Event::SessionCompleted>().size(), 2u);
  EXPECT_TRUE(rig.sink.linesStartingWith("CONVERSE handoff fallback").empty());
}

struct MaximumRow {
  const char* name;
  bool listening;
  bool continues;
};
void PrintTo(const MaximumRow& row, std::ostream* out) { *out << row.name; }
class MaximumDuration : public ::testing::TestWithParam<MaximumRow> {};

TEST_P(MaximumDuration, AListeningDictationContinuesAt300SecondsAndAnyOtherIsCommitted) {
  const auto& row = GetParam();
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  const auto first = handsFree(rig, row.listening);
  ASSERT_TRUE(first);
  rig.advance(299'990ms);
  EXPECT_EQ(gestureSession(rig), first);
  rig.advance(10ms);
  const auto unified = rig.sink.unifiedLines();
  const bool endedLine =
      std::count(unified.begin(), unified.end(), "info Ending dictation at five-minute maximum session duration") == 1;
  EXPECT_EQ(endedLine, !row.continues);
  EXPECT_EQ(endingName(rig.completion(first->id())), "committed");
  if (!row.continues) {
    EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle);
    EXPECT_TRUE(rig.sink.linesStartingWith("CONVERSE").empty());
    return;
  }
  const auto next = gestureSession(rig);
  ASSERT_TRUE(next);
  EXPECT_NE(next, first);
  EXPECT_TRUE(coordinator.listening());
  EXPECT_EQ(onlyLine(rig, "CONVERSE commit+continue"), "CONVERSE commit+continue session=" + shortID(first->id()) +
                                                           " next=" + shortID(next->id()) + " pendingPredecessors=0");
  ASSERT_TRUE(rig.drive([&] { return claimed(rig, next); }));
  // The continuation's own timer runs from its start: it continues again 300 s later.
  rig.advance(300'000ms);
  EXPECT_EQ(rig.sink.linesStartingWith("CONVERSE commit+continue").size(), 2u);
  // The second continuation takes the route and commits as the first did, so that the rig stops an
  // idle coordinator, not one whose sessions are still finishing and starting.
  const auto third = gestureSession(rig);
  ASSERT_TRUE(third);
  EXPECT_NE(third, next);
  EXPECT_EQ(endingName(rig.completion(next->id())), "committed");
  ASSERT_TRUE(rig.drive([&] { return claimed(rig, third); }));
  finish(rig);
  EXPECT_EQ(endingName(rig.completion(third->id())), "committed");
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(third->id()) && !coordinator.keepsSession(next->id()); }));
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle);
}

const MaximumRow maximumRows[] = {{"Listening", true, true}, {"HandsFree", false, false}};
INSTANTIATE_TEST_SUITE_P(Continuation, MaximumDuration, ::testing::ValuesIn(maximumRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResidentCoordinatorContinuation, APredecessorCompletedBeforeItsDrainPointStillFeedsTheContinuation) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  const auto first = handsFree(rig, false);
  ASSERT_TRUE(first);
  // The session completes on its own executor; the coordinator has not handled it yet.
  auto aborting = platform::async::detached(first->abort());
  ASSERT_TRUE(eventually([&] { return aborting.isFinished(); }));
  coordinator.converse(first, false);
  const auto next = gestureSession(rig);
  ASSERT_TRUE(next);
  ASSERT_TRUE(rig.drive([&] {
    rig.devices->push("mic", rig.speechBlock);
    return !rig.sink.linesStartingWith("CONVERSE next first-sample session=" + shortID(next->id())).empty();
  }));
  EXPECT_EQ(onlyLine(rig, "CONVERSE handoff fallback"),
            "CONVERSE handoff fallback session=" + shortID(first->id()) + " next=" + shortID(next->id()) +
                " — predecessor never reached its drain point; next captures from the engine directly");
  EXPECT_NE(onlyLine(rig, "CONVERSE next first-sample").find("handedOffSamples=none (fallback capture)"), std::string::npos);
  ASSERT_TRUE(rig.drive([&] { return claimed(rig, next); }));
  finish(rig);
  EXPECT_EQ(endingName(rig.completion(next->id())), "committed");
}

// The user switched away while the predecessor committed: the claim waits, saying so every 100 ms,
// until the target is in front again, or gives up when the coordinator stops.
TEST(ResidentCoordinatorContinuation, TheClaimWaitsForTheTargetToComeBackAndGivesUpAtStop) {
  for (const bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "stop" : "back in front");
    CoordinatorRig rig;
    auto& coordinator = rig.started();
    const auto first = handsFree(rig, false);
    ASSERT_TRUE(first);
    EXPECT_TRUE(rig.press(KeyCodes::returnKey, shift));
    const auto next = gestureSession(rig);
    ASSERT_TRUE(next);
    rig.world.focusField(rig.otherField);
    EXPECT_EQ(endingName(rig.completion(first->id())), "committed+submit");
    const std::string waiting = "CONVERSE route session=" + shortID(next->id()) + " waiting for its target to be frontmost again";
    ASSERT_TRUE(rig.drive([&] { return !rig.sink.linesStartingWith(waiting).empty(); }));
    for (int pass = 2; pass <= 3; ++pass) {
      rig.advance(50ms);
      EXPECT_EQ(rig.sink.linesStartingWith(waiting).size(), static_cast<std::size_t>(pass - 1));
      rig.advance(50ms);
      EXPECT_EQ(rig.sink.linesStartingWith(waiting).size(), static_cast<std::size_t>(pass));
    }
    EXPECT_TRUE(coordinator.continuationHeld(next->id()));
    if (stopping) {
      rig.stop();
      EXPECT_EQ(rig.sink.linesStartingWith("CONVERSE route session=" + shortID(next->id()) + " abandoned"),
                (std::vector<std::string>{"CONVERSE route session=" + shortID(next->id()) + " abandoned: service stopping"}));
      EXPECT_EQ(endingName(rig.completion(next->id())), "aborted");
      continue;
    }
    rig.world.focusField(rig.draft);
    rig.advance(100ms);
    ASSERT_TRUE(rig.pump([&] { return claimed(rig, next); }));
    EXPECT_TRUE(onlyLine(rig, "CONVERSE route session=" + shortID(next->id()) + " predecessor=").ends_with(" bound=org.gnome.TextEditor"));
    finish(rig);
    EXPECT_EQ(endingName(rig.completion(next->id())), "committed");
  }
}

TEST(ResidentCoordinatorContinuation, AContinuationCancelledWhileHeldIsNotClaimed) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  const auto first = handsFree(rig, false);
  ASSERT_TRUE(first);
  EXPECT_TRUE(rig.press(KeyCodes::returnKey, shift));
  const auto next = gestureSession(rig);
  ASSERT_TRUE(next);
  const auto routes = callsOf(rig, "setPhase(dictating)");
  EXPECT_TRUE(rig.press(KeyCodes::escape));
  EXPECT_EQ(endingName(rig.completion(next->id())), "cancelled");
  EXPECT_EQ(endingName(rig.completion(first->id())), "committed+submit");
  const std::string line = "CONVERSE route session=" + shortID(next->id()) + " not claimed: the session completed while held";
  ASSERT_TRUE(rig.drive([&] { return !rig.sink.linesStartingWith(line).empty(); }));
  EXPECT_EQ(callsOf(rig, "setPhase(dictating)"), routes) << "no route was sent for it";
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(next->id()) && !coordinator.keepsSession(first->id()); }));
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle);
}

// The field a continuation's claim and a listening dictation's retarget read answers slowly: the
// main actor goes on meanwhile (a read there would wait out the held twin's 10 s and route first),
// and the route waits for the answer.
TEST(ResidentCoordinatorContinuation, TheClaimAndTheRetargetReadTheFieldOffTheMainActor) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  const auto first = handsFree(rig, false);
  ASSERT_TRUE(first);
  rig.fieldReads.hold();
  EXPECT_TRUE(rig.press(KeyCodes::returnKey, shift));
  const auto next = gestureSession(rig);
  ASSERT_TRUE(next);
  EXPECT_EQ(endingName(rig.completion(first->id())), "committed+submit");
  ASSERT_TRUE(rig.drive([&] { return rig.fieldReads.waiting() > 0; })) << "the claim reads the field";
  EXPECT_FALSE(claimed(rig, next)) << "no claim before the field answers";
  rig.fieldReads.open();
  ASSERT_TRUE(rig.drive([&] { return claimed(rig, next); }));
  finish(rig);
  EXPECT_EQ(endingName(rig.completion(next->id())), "committed");
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(next->id()) && !coordinator.keepsSession(first->id()); }));

  const auto routesBefore = callsOf(rig, "setPhase(dictating)");
  const auto listening = handsFree(rig, true);
  ASSERT_TRUE(listening);
  ASSERT_TRUE(rig.drive([&] { return callsOf(rig, "setPhase(dictating)") > routesBefore; })) << "its own route first";
  const auto routes = callsOf(rig, "setPhase(dictating)");
  rig.fieldReads.hold();
  coordinator.handleIMEClientActivated();
  EXPECT_EQ(rig.sink.linesStartingWith("LISTEN retarget session=" + shortID(listening->id())).size(), 1u);
  ASSERT_TRUE(rig.drive([&] { return rig.fieldReads.waiting() > 0; })) << "the retarget reads the field";
  EXPECT_EQ(callsOf(rig, "setPhase(dictating)"), routes) << "no route before the field answers";
  rig.fieldReads.open();
  ASSERT_TRUE(rig.drive([&] { return callsOf(rig, "setPhase(dictating)") > routes; }));
  finish(rig);
  EXPECT_EQ(endingName(rig.completion(listening->id())), "committed");
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(listening->id()); }));
}

struct FollowRow {
  const char* name;
  std::function<void(ResidentDictationCoordinator&)> event;
  std::string reason;
};
void PrintTo(const FollowRow& row, std::ostream* out) { *out << row.name; }
class Following : public ::testing::TestWithParam<FollowRow> {};

TEST_P(Following, AListeningDictationFollowsTheUserQuietlyIntoTheApplicationInFront) {
  const auto& row = GetParam();
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  const auto first = handsFree(rig, true);
  ASSERT_TRUE(first);
  rig.world.focusField(rig.otherField);
  row.event(coordinator);
  const auto next = gestureSession(rig);
  ASSERT_TRUE(next);
  EXPECT_NE(next, first);
  EXPECT_EQ(onlyLine(rig, "LISTEN follow"), "LISTEN follow reason=" + row.reason + " session=" + shortID(first->id()) +
                                                " next=" + shortID(next->id()) + " target=org.example.other");
  EXPECT_EQ(next->targetApp().bundleID, std::optional<std::string>("org.example.other"));
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::locked);
  EXPECT_TRUE(coordinator.listening());

  EXPECT_EQ(endingName(rig.completion(first->id())), "cancelled");
  EXPECT_TRUE(rig.presentationHas("abandonRoute")) << "the old field keeps what it shows";
  ASSERT_TRUE(rig.drive([&] { return claimed(rig, next); }));
  // Events for the continuation's route now reach it: the next focus loss follows again.
  finish(rig);
  EXPECT_EQ(endingName(rig.completion(next->id())), "committed");
  EXPECT_EQ(rig.take(rig.cuesPlayed), (std::vector<std::string>{"start", "commit"})) << "the followed session ends quietly";
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(first->id()) && !coordinator.keepsSession(next->id()); }));
}

const FollowRow followRows[] = {
    {"ContextLost", [](ResidentDictationCoordinator& c) { c.handleIMEContextLost(true, std::nullopt); },
     "context-lost hadMarkedText=true"},
    {"Typed", [](ResidentDictationCoordinator& c) { c.handleIMEUserTyped(); }, "typed"},
};
INSTANTIATE_TEST_SUITE_P(Continuation, Following, ::testing::ValuesIn(followRows),
                         [](const auto& info) { return std::string(info.param.name); });

// While the continuation is held its predecessor owns the route: the input method's events about
// the route go to the predecessor, and a disconnect while only the held continuation is live
// changes nothing.
TEST(ResidentCoordinatorContinuation, RouteEventsLeaveAHeldContinuationAlone) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  const auto first = handsFree(rig, false);
  ASSERT_TRUE(first);
  EXPECT_TRUE(rig.press(KeyCodes::returnKey, shift));
  const auto next = gestureSession(rig);
  ASSERT_TRUE(next);
  EXPECT_EQ(coordinator.imeRouteSession(), first);
  coordinator.handleIMEGoingAway(500);  // the route is the predecessor's: nothing to commit through it
  EXPECT_EQ(rig.sink.linesStartingWith("IME GOODBYE"),
            (std::vector<std::string>{"IME GOODBYE: no live dictation on the input method; nothing to finish"}));
  EXPECT_EQ(gestureSession(rig), next);
  EXPECT_EQ(endingName(rig.completion(first->id())), "committed+submit");
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(first->id()); }));
  ASSERT_TRUE(coordinator.continuationHeld(next->id()));
  EXPECT_EQ(coordinator.imeRouteSession(), next);
  const auto events = rig.eventsSnapshot().size();
  coordinator.handleIMECompositionRect({100, 100, 40, 18}, "");
  EXPECT_EQ(rig.eventsSnapshot().size(), events) << "a held continuation takes no composition rectangle";
  coordinator.handleIMEDisconnected();
  EXPECT_EQ(rig.eventsSnapshot().size(), events) << "the disconnect parks nothing";
  const auto unified = rig.sink.unifiedLines();
  EXPECT_EQ(std::count(unified.begin(), unified.end(), "info tamselInput disconnected; retaining inference and presentation state"), 0);
  coordinator.handleIMEUserTyped();  // not listening: typing aborts the dictation, held or not
  EXPECT_EQ(endingName(rig.completion(next->id())), "aborted");
}

}  // namespace
}  // namespace tamsel::app::coordination
