// The input method's route events on a coordinator over real sessions: a reconnect parks and
// re-activates the route, a leaving input method commits only with the target in front, the focus
// leaving or the user typing ends the dictation, and the route-bound Return is two tagged events.
#include <gtest/gtest.h>

#include "app/coordination/resident_coordinator.h"
#include "app/coordination/tests/coordinator_rig.h"
#include "common/route_bound_return.h"

namespace tamsel::app::coordination {
namespace {

using namespace testing;
using Completion = TamselManagedSessionCompletion;
using Event = TamselResidentCoordinatorEvent;

// The route states the session's presentation changes sent after the first `skip` changes.
std::vector<SessionRouteState> routeStates(const CoordinatorRig& rig, const platform::Uuid& id, std::size_t skip) {
  std::vector<SessionRouteState> states;
  const auto changes = rig.eventsOf<Event::SessionPresentationChanged>();
  for (std::size_t i = skip; i < changes.size(); ++i)
    if (changes[i].id == id && (states.empty() || states.back() != changes[i].presentation.routeState))
      states.push_back(changes[i].presentation.routeState);
  return states;
}

// Holds the key (the gesture stays held) and waits for live text.
std::shared_ptr<Session> holding(CoordinatorRig& rig) {
  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  return rig.speaking();
}

// The latest presentation the coordinator sent for the session.
std::optional<SessionPresentation> lastPresentation(const CoordinatorRig& rig, const platform::Uuid& id) {
  std::optional<SessionPresentation> last;
  for (const auto& change : rig.eventsOf<Event::SessionPresentationChanged>())
    if (change.id == id) last = change.presentation;
  return last;
}

TEST(ResidentCoordinatorRouteEvents, PresentationsCarryTheCaretAndLevelsAndTheInputMethodsRectangle) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  const auto session = holding(rig);
  ASSERT_TRUE(session);
  const auto id = session->id();
  // Observation starts once the route was acknowledged: the field's caret arrives.
  ASSERT_TRUE(rig.drive([&] {
    const auto last = lastPresentation(rig, id);
    return last && last->caret && last->caretObservationComplete;
  }));
  const ScreenCaret caret = *lastPresentation(rig, id)->caret;
  EXPECT_EQ(caret.source, ScreenCaretSource::fieldFrame) << "the draft is blank: its caret comes from its frame";
  EXPECT_TRUE(caret.field);
  const auto unified = rig.sink.unifiedLines();
  EXPECT_EQ(std::count_if(unified.begin(), unified.end(),
                          [&](const std::string& line) {
                            return line.starts_with("info Initial caret observation session=" + id.uuidString() + " resolved=");
                          }),
            1);
  // Another application's rectangle changes nothing; one reported without an identifier is taken.
  const auto before = rig.eventsOf<Event::SessionPresentationChanged>().size();
  coordinator.handleIMECompositionRect({300, 500, 60, 18}, "org.example.other");
  EXPECT_EQ(rig.eventsOf<Event::SessionPresentationChanged>().size(), before);
  coordinator.handleIMECompositionRect({300, 500, 60, 18}, "");
  ASSERT_EQ(lastPresentation(rig, id)->caret->source, ScreenCaretSource::imeComposition);
  EXPECT_EQ(lastPresentation(rig, id)->caret->rect, (ScreenRect{300, 500, 60, 18}));
  rig.advance(std::chrono::milliseconds(400));
  EXPECT_EQ(lastPresentation(rig, id)->caret->source, ScreenCaretSource::imeComposition)
      << "a caret made from the field's frame never replaces the input method's rectangle";
  // Levels keep arriving while the microphone hears speech.
  const auto levelsBefore = lastPresentation(rig, id)->frequencyLevels;
  rig.devices->push("mic", rig.speechBlock);
  EXPECT_TRUE(rig.drive([&] { return lastPresentation(rig, id)->frequencyLevels != levelsBefore; }, 400));

  rig.advance(std::chrono::milliseconds(310));
  EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
  ASSERT_TRUE(rig.completion(id));
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(id); }));
  EXPECT_FALSE(coordinator.presentationObservation().observing(id));
  const auto after = rig.eventsOf<Event::SessionPresentationChanged>().size();
  rig.advance(std::chrono::milliseconds(100));
  coordinator.handleIMECompositionRect({300, 500, 60, 18}, "");
  EXPECT_EQ(rig.eventsOf<Event::SessionPresentationChanged>().size(), after) << "nothing for a completed session";
}

TEST(ResidentCoordinatorRouteEvents, AReconnectParksThePresentationAndTheNextAttachMakesItActiveAgain) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  const auto session = holding(rig);
  ASSERT_TRUE(session);
  const auto before = rig.presentation->callsSnapshot();
  const auto sentBefore = std::count(before.begin(), before.end(), std::string("setPhase(dictating)"));
  const auto skip = rig.eventsOf<Event::SessionPresentationChanged>().size();
  coordinator.handleIMEDisconnected();
  EXPECT_EQ(routeStates(rig, session->id(), skip), (std::vector<SessionRouteState>{SessionRouteState::parked}));
  const auto unified = rig.sink.unifiedLines();
  EXPECT_EQ(std::count(unified.begin(), unified.end(), "info tamselInput disconnected; retaining inference and presentation state"), 1);
  rig.main.runPending();

  coordinator.handleIMESessionStarted();
  ASSERT_TRUE(rig.pump([&] { return routeStates(rig, session->id(), skip).size() == 2; }));
  EXPECT_EQ(routeStates(rig, session->id(), skip),
            (std::vector<SessionRouteState>{SessionRouteState::parked, SessionRouteState::active}));
  const auto calls = rig.presentation->callsSnapshot();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("setPhase(dictating)")), sentBefore + 1) << "the route is sent again";
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::held) << "the dictation goes on";

  rig.advance(std::chrono::milliseconds(310));
  EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
  const auto completion = rig.completion(session->id());
  ASSERT_TRUE(completion);
  EXPECT_TRUE(std::holds_alternative<Completion::Committed>(completion->value));
  const auto after = rig.presentation->callsSnapshot();
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& c) { return c.starts_with("beginCommitText("); }), 1);
}

struct GoodbyeRow {
  const char* name;
  bool live;
  bool otherInFront;
  std::string line;
  std::string ending;  // empty: the dictation goes on
};
void PrintTo(const GoodbyeRow& row, std::ostream* out) { *out << row.name; }
class GoingAway : public ::testing::TestWithParam<GoodbyeRow> {};

TEST_P(GoingAway, ALeavingInputMethodCommitsOnlyWithTheTargetInFront) {
  const auto& row = GetParam();
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  std::shared_ptr<Session> session;
  if (row.live) {
    session = holding(rig);
    ASSERT_TRUE(session);
  }
  if (row.otherInFront) rig.world.focusField(rig.otherField);
  coordinator.handleIMEGoingAway(500);
  std::string line = row.line;
  if (session) line.replace(line.find("ID8"), 3, shortID(session->id()));
  EXPECT_EQ(rig.sink.linesStartingWith("IME GOODBYE"), (std::vector<std::string>{line}));
  if (!session) return;
  if (row.ending.empty()) {
    EXPECT_EQ(coordinator.hotkeyState().which(), Case::held);
    return;
  }
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle);
  const auto completion = rig.completion(session->id());
  ASSERT_TRUE(completion);
  EXPECT_TRUE(std::holds_alternative<Completion::Committed>(completion->value));
}

const GoodbyeRow goodbyeRows[] = {
    {"Idle", false, false, "IME GOODBYE: no live dictation on the input method; nothing to finish", ""},
    {"TargetInFront", true, false, "IME GOODBYE: committing session=ID8 through the leaving input method (grace 500 ms)", "committed"},
    {"OtherInFront", true, true, "IME GOODBYE: session=ID8 target not in front; nothing to commit through the leaving input method", ""},
};
INSTANTIATE_TEST_SUITE_P(Goodbye, GoingAway, ::testing::ValuesIn(goodbyeRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResidentCoordinatorRouteEvents, FocusLeavingEndsTheDictationWithItsTextInPlaceAndTypingAbortsIt) {
  {
    CoordinatorRig rig;
    auto& coordinator = rig.started();
    const auto session = holding(rig);
    ASSERT_TRUE(session);
    coordinator.handleIMEContextLost(true, std::nullopt);
    EXPECT_EQ(rig.sink.linesStartingWith("DICTATE focus left the target session="),
              (std::vector<std::string>{"DICTATE focus left the target session=" + shortID(session->id()) + " routeSession=" +
                                        shortID(session->id()) + " hadMarkedText=true: shown text committed in place, dictation ended"}));
    EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle);
    const auto completion = rig.completion(session->id());
    ASSERT_TRUE(completion);
    EXPECT_EQ(rig.take(rig.cuesPlayed), (std::vector<std::string>{"start", "commit"}));
    ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(session->id()); }));
    // A context loss of a session still finishing after the release only says so.
    rig.inject(capture::testing::up(DictationKey::rightOption));  // the first press's key
    EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
    const auto second = rig.speaking();
    ASSERT_TRUE(second);
    rig.advance(std::chrono::milliseconds(310));
    EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
    ASSERT_EQ(coordinator.finalizingSession(), second);
    coordinator.handleIMEContextLost(false, 3);
    EXPECT_EQ(second->fieldHolds()->get(), std::optional<std::int64_t>(3));
    EXPECT_EQ(rig.sink.linesStartingWith("DICTATE focus left the target of finishing").size(), 1u);
    ASSERT_TRUE(rig.completion(second->id()));
  }
  {
    CoordinatorRig rig;
    auto& coordinator = rig.started();
    const auto session = holding(rig);
    ASSERT_TRUE(session);
    coordinator.handleIMEUserTyped();
    EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle);
    const auto completion = rig.completion(session->id());
    ASSERT_TRUE(completion);
    EXPECT_TRUE(std::holds_alternative<Completion::Aborted>(completion->value));
    coordinator.handleIMEUserTyped();  // idle: nothing
  }
}

TEST(ResidentCoordinatorRouteEvents, ALateAttachClaimsAnUnboundRouteOnce) {
  CoordinatorRig rig;
  rig.presentation->boundText = "";
  rig.openBeforeInputMethod = true;
  auto& coordinator = rig.started();
  const auto session = holding(rig);
  ASSERT_TRUE(session);
  ASSERT_TRUE(coordinator.routeUnclaimed(session->id()));
  rig.presentation->boundText = "org.example.editor";
  coordinator.handleIMESessionStarted();
  coordinator.handleIMESessionStarted();
  EXPECT_FALSE(coordinator.routeUnclaimed(session->id()));
  EXPECT_EQ(rig.sink.linesStartingWith("IME ROUTE: claimed late"),
            (std::vector<std::string>{"IME ROUTE: claimed late session=" + shortID(session->id()) +
                                      ": a field in org.example.editor activated and Tamsel Input replayed the dictation there"}));
  rig.advance(ResidentDictationCoordinator::reopenWait);
  EXPECT_TRUE(rig.sink.linesStartingWith("IME ROUTE: still no client").empty()) << "claimed before the reopen wait";
  const auto notices = rig.notifications.postedNames();
  EXPECT_EQ(std::count(notices.begin(), notices.end(), std::string(ResidentDictationCoordinator::inputMethodNeedsAppRelaunchNotification)), 0);
}

// The key path's far end: every posted event.
class PostedKeys final : public platform::event_tap::EventTaps {
 public:
  std::shared_ptr<platform::event_tap::EventTapPort> createTap(std::uint64_t, Callback) override { return nullptr; }
  bool post(const platform::event_tap::KeyEvent& event) override {
    posted.push_back(event);
    return true;
  }
  double uptime() const override { return 0; }
  std::uint64_t modifierFlags() const override { return 0; }
  std::vector<platform::event_tap::KeyEvent> posted;
};

TEST(ResidentCoordinatorRouteEvents, TheAuthorisedReturnIsTwoTaggedEventsOnlyWithTheTargetInFront) {
  CoordinatorRig rig;
  PostedKeys keys;
  rig.postTo = &keys;
  auto& coordinator = rig.started();
  const auto operation = platform::Uuid::random();
  EXPECT_FALSE(coordinator.handleIMERouteReturnAuthorized(operation)) << "no target";
  const auto session = holding(rig);
  ASSERT_TRUE(session);
  ASSERT_TRUE(coordinator.handleIMERouteReturnAuthorized(operation));
  ASSERT_EQ(keys.posted.size(), 2u);
  EXPECT_EQ(keys.posted[0].type, platform::sim::KeyEventType::keyDown);
  EXPECT_EQ(keys.posted[1].type, platform::sim::KeyEventType::keyUp);
  for (const auto& event : keys.posted) {
    EXPECT_EQ(event.keyCode, 36);
    EXPECT_EQ(event.flags, 0u);
    EXPECT_EQ(event.sourceUserData, common::tamselRouteBoundReturnEventUserData(operation));
  }
  rig.world.focusField(rig.otherField);
  EXPECT_FALSE(coordinator.handleIMERouteReturnAuthorized(operation));
  EXPECT_EQ(keys.posted.size(), 2u);
  const auto unified = rig.sink.unifiedLines();
  EXPECT_EQ(std::count(unified.begin(), unified.end(),
                       "error Refusing route-authorized Return after target focus changed operation=" + operation.uuidString()),
            2);

  coordinator.handleIMETerminalUncertain(operation, protocol::TamselIMETerminalOperation::clearMarkedText);
  EXPECT_EQ(rig.sink.unifiedLines().back(),
            "error tamselInput terminal operation uncertain operation=clearMarkedText id=" + operation.uuidString() + "; refusing replay");
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::held);
}

}  // namespace
}  // namespace tamsel::app::coordination
