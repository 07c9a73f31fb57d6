#include "ime-model/route/route_wait.h"

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "ime-model/route/tests/route_test_support.h"
#include "ime-model/text/unicode_text.h"

namespace tamsel::ime_model {
namespace {

using WaitAction = IMERouteWaitAction;
using WaitEvent = IMERouteWaitEvent;
using WaitState = IMERouteWait::State;
using Phase = IMERoutePresentationPhase;
using WaitActions = std::vector<WaitAction>;

using testing::A;
using testing::B;
const IMEControllerID kSource{testUuid(21)};
const IMEControllerID kOther{testUuid(22)};
const IMEHeldTerminal T1{testUuid(101), "final", true, 250};
const IMEHeldTerminal T2{testUuid(102), "other", false, 0};

// The route that `claimFoundNoClient(A, dictating, 42, 10)` makes wait.
IMEWaitingRoute fresh(Uuid route = A, double startedAt = 10.0) {
  return {.routeID = route, .targetProcessIdentifier = 42, .startedAt = startedAt};
}
// A route whose field vanished: it lived in kSource, where 12 units of it arrived.
IMEWaitingRoute vanished(std::optional<IMEControllerID> source = kSource, std::int64_t realized = 12) {
  return {B, 42, Phase::finalizing, "hello world!", 3, true, source, realized, 5.0};
}

const std::vector<WaitEvent> kIdle{};
const std::vector<WaitEvent> kWaiting{WaitEvent::claimFoundNoClient{A, Phase::dictating, 42, 10.0}};
const std::vector<WaitEvent> kWaitingHeld{WaitEvent::claimFoundNoClient{A, Phase::dictating, 42, 10.0},
                                          WaitEvent::terminal{A, T1}};
const std::vector<WaitEvent> kVanished{WaitEvent::fieldVanished{vanished(), 42, 10.0}};

WaitState waiting(IMEWaitingRoute route, std::optional<IMEHeldTerminal> held = std::nullopt) {
  return WaitState::waiting{std::move(route), std::move(held)};
}
const WaitState kIdleState = WaitState::idle{};

IMEWaitingRoute with(IMEWaitingRoute route, auto change) {
  change(route);
  return route;
}

struct WaitRow {
  const char* name;
  std::vector<WaitEvent> setup;
  WaitEvent event;
  WaitActions actions;
  WaitState next;
};

TEST(RouteWait, EachEventFollowsItsTransitionTable) {
  const std::vector<WaitRow> rows{
      // claimFoundNoClient
      {"no frontmost process blocks",
       kIdle,
       WaitEvent::claimFoundNoClient{A, Phase::finalizing, std::nullopt, 1.0},
       {WaitAction::blocked{A}},
       kIdleState},
      {"frontmost 0 blocks",
       kIdle,
       WaitEvent::claimFoundNoClient{A, Phase::dictating, 0, 1.0},
       {WaitAction::blocked{A}},
       kIdleState},
      {"negative frontmost blocks",
       kIdle,
       WaitEvent::claimFoundNoClient{A, Phase::dictating, -5, 1.0},
       {WaitAction::blocked{A}},
       kIdleState},
      {"a blocked claim refuses the earlier route's held terminal",
       kWaitingHeld,
       WaitEvent::claimFoundNoClient{B, Phase::dictating, std::nullopt, 11.0},
       {WaitAction::rejectTerminal{T1.operationID}, WaitAction::blocked{B}},
       kIdleState},
      {"a usable frontmost process makes the route wait",
       kIdle,
       WaitEvent::claimFoundNoClient{A, Phase::dictating, 42, 10.0},
       {WaitAction::wait{A}},
       waiting(fresh())},
      {"a new claim replaces the waiting route",
       kWaitingHeld,
       WaitEvent::claimFoundNoClient{B, Phase::finalizing, 43, 11.0},
       {WaitAction::rejectTerminal{T1.operationID}, WaitAction::wait{B}},
       waiting({.routeID = B, .targetProcessIdentifier = 43, .phase = Phase::finalizing, .startedAt = 11.0})},
      {"a claim for the same route starts it afresh",
       kWaitingHeld,
       WaitEvent::claimFoundNoClient{A, Phase::dictating, 42, 12.0},
       {WaitAction::rejectTerminal{T1.operationID}, WaitAction::wait{A}},
       waiting(fresh(A, 12.0))},
      // otherRouteClaimed
      {"another route claimed ends the wait",
       kWaitingHeld,
       WaitEvent::otherRouteClaimed{B},
       {WaitAction::rejectTerminal{T1.operationID}},
       kIdleState},
      {"the waiting route itself claimed changes nothing",
       kWaitingHeld,
       WaitEvent::otherRouteClaimed{A},
       {},
       waiting(fresh(), T1)},
      {"otherRouteClaimed while idle", kIdle, WaitEvent::otherRouteClaimed{A}, {}, kIdleState},
      // phase, transcript, submitPending
      {"phase of the waiting route",
       kWaitingHeld,
       WaitEvent::phase{A, Phase::finalizing},
       {},
       waiting(with(fresh(), [](auto& r) { r.phase = Phase::finalizing; }), T1)},
      {"phase of another route", kWaiting, WaitEvent::phase{B, Phase::finalizing}, {}, waiting(fresh())},
      {"frozen length limited to the text",
       kWaitingHeld,
       WaitEvent::transcript{"abcd", 10},
       {},
       waiting(with(fresh(), [](auto& r) { r.transcript = "abcd", r.frozenLength = 4; }), T1)},
      {"negative frozen length raised to 0",
       kWaiting,
       WaitEvent::transcript{"abcd", -3},
       {},
       waiting(with(fresh(), [](auto& r) { r.transcript = "abcd", r.frozenLength = 0; }))},
      {"frozen length counts UTF-16 units",
       kWaiting,
       WaitEvent::transcript{"\xF0\x9F\x98\x80"
                             "ab",
                             9},
       {},
       waiting(with(fresh(),
                    [](auto& r) {
                      r.transcript =
                          "\xF0\x9F\x98\x80"
                          "ab",
                      r.frozenLength = 4;
                    }))},
      {"transcript while idle", kIdle, WaitEvent::transcript{"abcd", 2}, {}, kIdleState},
      {"submit pending of the waiting route",
       kWaitingHeld,
       WaitEvent::submitPending{true},
       {},
       waiting(with(fresh(), [](auto& r) { r.submitPending = true; }), T1)},
      {"submit pending while idle", kIdle, WaitEvent::submitPending{true}, {}, kIdleState},
      // activated
      {"activation while idle", kIdle, WaitEvent::activated{kSource, 42, 11.0}, {}, kIdleState},
      {"activation without a process",
       kWaiting,
       WaitEvent::activated{kSource, std::nullopt, 11.0},
       {},
       waiting(fresh())},
      {"activation in process 0", kWaiting, WaitEvent::activated{kSource, 0, 11.0}, {}, waiting(fresh())},
      {"activation in another process ends for app switch",
       kWaitingHeld,
       WaitEvent::activated{kSource, 43, 11.0},
       {WaitAction::endForAppSwitch{A, 0}, WaitAction::rejectTerminal{T1.operationID}},
       kIdleState},
      {"activation in the target process claims with the held terminal",
       kWaitingHeld,
       WaitEvent::activated{kSource, 42, 11.0},
       {WaitAction::claim{fresh(), kSource, T1, 0}},
       kIdleState},
      {"the source controller finds its text in the field",
       kVanished,
       WaitEvent::activated{kSource, 42, 11.0},
       {WaitAction::claim{vanished(), kSource, std::nullopt, 12}},
       kIdleState},
      {"another controller finds none of it",
       kVanished,
       WaitEvent::activated{kOther, 42, 11.0},
       {WaitAction::claim{vanished(), kOther, std::nullopt, 0}},
       kIdleState},
      // fieldVanished
      {"a vanished field while another route waits is ignored",
       kWaiting,
       WaitEvent::fieldVanished{vanished(), 42, 11.0},
       {},
       waiting(fresh())},
      {"a vanished field makes its route wait",
       kIdle,
       WaitEvent::fieldVanished{vanished(), 42, 11.0},
       {WaitAction::wait{B}},
       waiting(vanished())},
      {"a vanished field without frontmost process waits",
       kIdle,
       WaitEvent::fieldVanished{vanished(), std::nullopt, 11.0},
       {WaitAction::wait{B}},
       waiting(vanished())},
      {"a vanished field with frontmost 0 waits",
       kIdle,
       WaitEvent::fieldVanished{vanished(), 0, 11.0},
       {WaitAction::wait{B}},
       waiting(vanished())},
      {"a vanished field in another frontmost application ends at once",
       kIdle,
       WaitEvent::fieldVanished{vanished(), 43, 11.0},
       {WaitAction::endForAppSwitch{B, 12}},
       kIdleState},
      {"without a source controller nothing reached a field",
       kIdle,
       WaitEvent::fieldVanished{vanished(std::nullopt, 5), 43, 11.0},
       {WaitAction::endForAppSwitch{B, 0}},
       kIdleState},
      // frontmostChanged
      {"frontmost change while idle", kIdle, WaitEvent::frontmostChanged{43}, {}, kIdleState},
      {"frontmost change to the target", kWaiting, WaitEvent::frontmostChanged{42}, {}, waiting(fresh())},
      {"frontmost change to process 0", kWaiting, WaitEvent::frontmostChanged{0}, {}, waiting(fresh())},
      {"frontmost change elsewhere ends for app switch",
       kWaitingHeld,
       WaitEvent::frontmostChanged{43},
       {WaitAction::endForAppSwitch{A, 0}, WaitAction::rejectTerminal{T1.operationID}},
       kIdleState},
      {"the realized length of a vanished route is reported",
       kVanished,
       WaitEvent::frontmostChanged{43},
       {WaitAction::endForAppSwitch{B, 12}},
       kIdleState},
      // userInput
      {"input elsewhere after the start ends for app switch",
       kWaitingHeld,
       WaitEvent::userInput{43, 11.0},
       {WaitAction::endForAppSwitch{A, 0}, WaitAction::rejectTerminal{T1.operationID}},
       kIdleState},
      {"input elsewhere before the start", kWaiting, WaitEvent::userInput{43, 9.0}, {}, waiting(fresh())},
      {"input in the target process", kWaiting, WaitEvent::userInput{42, 11.0}, {}, waiting(fresh())},
      {"input without a process", kWaiting, WaitEvent::userInput{std::nullopt, 11.0}, {}, waiting(fresh())},
      {"input in process 0", kWaiting, WaitEvent::userInput{0, 11.0}, {}, waiting(fresh())},
      {"input while idle", kIdle, WaitEvent::userInput{43, 11.0}, {}, kIdleState},
      // terminal
      {"terminal while idle is refused",
       kIdle,
       WaitEvent::terminal{A, T1},
       {WaitAction::rejectTerminal{T1.operationID}},
       kIdleState},
      {"terminal for another route is refused",
       kWaiting,
       WaitEvent::terminal{B, T1},
       {WaitAction::rejectTerminal{T1.operationID}},
       waiting(fresh())},
      {"terminal for the waiting route is held",
       kWaiting,
       WaitEvent::terminal{A, T1},
       {WaitAction::holdTerminal{T1.operationID, 1500}},
       waiting(fresh(), T1)},
      {"the same terminal again is a repeat", kWaitingHeld, WaitEvent::terminal{A, T1}, {}, waiting(fresh(), T1)},
      {"a second terminal is refused, the first stays",
       kWaitingHeld,
       WaitEvent::terminal{A, T2},
       {WaitAction::rejectTerminal{T2.operationID}},
       waiting(fresh(), T1)},
      // holdExpired
      {"the hold expires",
       kWaitingHeld,
       WaitEvent::holdExpired{T1.operationID},
       {WaitAction::rejectTerminal{T1.operationID}},
       kIdleState},
      {"another operation's hold", kWaitingHeld, WaitEvent::holdExpired{T2.operationID}, {}, waiting(fresh(), T1)},
      {"a hold with nothing held", kWaiting, WaitEvent::holdExpired{T1.operationID}, {}, waiting(fresh())},
      {"a hold while idle", kIdle, WaitEvent::holdExpired{T1.operationID}, {}, kIdleState},
      // routeEnded, connectionLost
      {"another route ended", kWaitingHeld, WaitEvent::routeEnded{B}, {}, waiting(fresh(), T1)},
      {"the waiting route ended",
       kWaitingHeld,
       WaitEvent::routeEnded{A},
       {WaitAction::rejectTerminal{T1.operationID}},
       kIdleState},
      {"the waiting route ended with nothing held", kWaiting, WaitEvent::routeEnded{A}, {}, kIdleState},
      {"connection lost",
       kWaitingHeld,
       WaitEvent::connectionLost{},
       {WaitAction::rejectTerminal{T1.operationID}},
       kIdleState},
      {"connection lost while idle", kIdle, WaitEvent::connectionLost{}, {}, kIdleState},
  };
  for (const auto& row : rows) {
    IMERouteWait machine;
    for (const auto& event : row.setup) machine.handle(event);
    EXPECT_EQ(machine.handle(row.event), row.actions) << row.name;
    EXPECT_EQ(machine.state(), row.next) << row.name;
  }
}

// A click or key press (`inputAt`) shortly before an activation at 10.5 of a route started at 10.
struct SwitchCase {
  const char* name;
  double inputAt;
  bool switched;
};
const std::vector<SwitchCase> kSwitchCases{
    {"0.3 s before the activation", 10.2, true},
    {"just after the route's start, 0.5 s before", 10.0 + 1e-9, true},
    {"before the route's start", 9.8, false},
    {"0.0005 s after the activation", 10.5005, true},
    {"0.002 s after the activation", 10.502, false},
    {"at the route's start", 10.0, false},
};

TEST(RouteWait, ARecentUserInputTurnsAnActivationIntoAnAppSwitch) {
  for (const auto& c : kSwitchCases) {
    IMERouteWait machine;
    machine.handle(WaitEvent::claimFoundNoClient{A, Phase::dictating, 42, 10.0});
    machine.handle(WaitEvent::userInput{42, c.inputAt});  // the target process: remembered, ends nothing
    ASSERT_TRUE(machine.state().is<WaitState::waiting>()) << c.name;
    WaitActions expected = c.switched ? WaitActions{WaitAction::endForAppSwitch{A, 0}}
                                      : WaitActions{WaitAction::claim{fresh(), kSource, std::nullopt, 0}};
    EXPECT_EQ(machine.handle(WaitEvent::activated{kSource, 42, 10.5}), expected) << c.name;
  }
  // After a route that started later, a click 0.3 s before a later activation but within the window.
  IMERouteWait machine;
  machine.handle(WaitEvent::claimFoundNoClient{A, Phase::dictating, 42, 20.0});
  machine.handle(WaitEvent::userInput{std::nullopt, 20.5});
  EXPECT_EQ(machine.handle(WaitEvent::activated{kSource, 42, 20.8}), (WaitActions{WaitAction::endForAppSwitch{A, 0}}));
  // The window is 0.6 s: a click 0.7 s before counts no more.
  machine.handle(WaitEvent::claimFoundNoClient{A, Phase::dictating, 42, 20.0});
  EXPECT_EQ(machine.handle(WaitEvent::activated{kSource, 42, 21.2}),
            (WaitActions{WaitAction::claim{fresh(A, 20.0), kSource, std::nullopt, 0}}));
}

TEST(RouteWait, ARecentUserInputEndsAVanishedRouteAtOnce) {
  IMERouteWait machine;
  machine.handle(WaitEvent::userInput{std::nullopt, 10.8});
  EXPECT_EQ(machine.handle(WaitEvent::fieldVanished{vanished(), 42, 11.0}),
            (WaitActions{WaitAction::endForAppSwitch{B, 12}}));
  EXPECT_EQ(machine.state(), kIdleState);
  // A click from before the route's start never counts for it.
  machine.handle(WaitEvent::userInput{std::nullopt, 4.9});
  EXPECT_EQ(machine.handle(WaitEvent::fieldVanished{vanished(), 42, 5.1}), (WaitActions{WaitAction::wait{B}}));
}

TEST(RouteWait, InputIsAlwaysRememberedAndAClaimKeepsIt) {
  IMERouteWait machine;
  EXPECT_EQ(machine.lastInput(), std::nullopt);
  machine.handle(WaitEvent::userInput{43, 1.0});
  EXPECT_EQ(machine.lastInput(), (IMEUserInput{43, 1.0}));
  machine.handle(WaitEvent::claimFoundNoClient{A, Phase::dictating, 42, 10.0});
  machine.handle(WaitEvent::terminal{A, T1});
  machine.handle(WaitEvent::activated{kSource, 42, 11.0});
  EXPECT_EQ(machine.lastInput(), (IMEUserInput{43, 1.0}));
  // The claim carried the held terminal: its grace running out later concerns nothing.
  EXPECT_TRUE(machine.handle(WaitEvent::holdExpired{T1.operationID}).empty());
  EXPECT_EQ(machine.waitingRouteID(), std::nullopt);
}

TEST(RouteWait, DerivedValuesOfAWaitingRoute) {
  EXPECT_TRUE(vanished().reachedField());
  EXPECT_FALSE(vanished(std::nullopt, 12).reachedField());
  EXPECT_FALSE(vanished(kSource, 0).reachedField());
  EXPECT_EQ(vanished().alreadyInField(kSource), 12);
  EXPECT_EQ(vanished().alreadyInField(kOther), 0);
  EXPECT_EQ(vanished(std::nullopt, 12).alreadyInField(kSource), 0);
}

// Long random streams against what the machine promises: input is always remembered, a terminal is
// always answered, a held operation is settled exactly once (refused, or carried by a claim), a claim
// lands only in the target process, and a wait ends reporting what reached a field.
TEST(RouteWait, HoldsItsPromisesUnderRandomEventStreams) {
  std::mt19937_64 random(41);
  const std::vector<Uuid> routes{A, B};
  const std::vector<IMEHeldTerminal> terminals{T1, T2};
  const std::vector<std::optional<std::int32_t>> processes{std::nullopt, -1, 0, 42, 43};
  const std::vector<IMEControllerID> controllers{kSource, kOther};
  const std::vector<std::string> texts{"", "abc", "\xF0\x9F\x98\x80" "x", "hello world"};
  auto pick = [&](const auto& values) { return values[random() % values.size()]; };
  std::set<std::string_view> actionsSeen;
  for (int stream = 0; stream < 200; ++stream) {
    IMERouteWait machine;
    std::optional<Uuid> outstanding;  // held and not yet settled
    double now = 0;
    for (int step = 0; step < 300; ++step) {
      now += static_cast<double>(random() % 400) / 1000.0;
      WaitEvent event = WaitEvent::connectionLost{};
      switch (random() % 13) {
        case 0:
          event = WaitEvent::claimFoundNoClient{pick(routes), Phase::dictating, pick(processes), now};
          break;
        case 1:
          event = WaitEvent::otherRouteClaimed{pick(routes)};
          break;
        case 2:
          event = WaitEvent::phase{pick(routes), Phase::finalizing};
          break;
        case 3:
          event = WaitEvent::transcript{pick(texts), static_cast<std::int64_t>(random() % 12) - 4};
          break;
        case 4:
          event = WaitEvent::submitPending{random() % 2 == 0};
          break;
        case 5:
          event = WaitEvent::activated{pick(controllers), pick(processes), now};
          break;
        case 6: {
          IMEWaitingRoute route{pick(routes), 42 + static_cast<std::int32_t>(random() % 2), Phase::dictating, "t", 0,
                                false, std::nullopt, static_cast<std::int64_t>(random() % 4), now - 1.0};
          if (random() % 2) route.sourceControllerID = pick(controllers);
          event = WaitEvent::fieldVanished{route, pick(processes), now};
          break;
        }
        case 7:
          event = WaitEvent::frontmostChanged{pick(processes).value_or(0)};
          break;
        case 8: {
          // Input time stamps may trail or lead the other events a little.
          double at = now + static_cast<double>(static_cast<int>(random() % 21) - 10) / 1000.0;
          event = WaitEvent::userInput{pick(processes), at};
          break;
        }
        case 9:
        case 10:
          event = WaitEvent::terminal{pick(routes), pick(terminals)};
          break;
        case 11:
          event = WaitEvent::holdExpired{pick(terminals).operationID};
          break;
        default:
          event = WaitEvent::routeEnded{pick(routes)};
          break;
      }
      IMERouteWait before = machine;
      WaitActions actions = machine.handle(event);
      SCOPED_TRACE("stream " + std::to_string(stream) + " step " + std::to_string(step) + " " +
                   std::string(event.caseName()));
      const auto* waitingBefore = before.state().as<WaitState::waiting>();

      if (const auto* input = event.as<WaitEvent::userInput>()) {
        EXPECT_EQ(machine.lastInput(), (IMEUserInput{input->processIdentifier, input->at}));
      } else {
        EXPECT_EQ(machine.lastInput(), before.lastInput());
      }
      if (const auto* terminal = event.as<WaitEvent::terminal>()) {
        bool repeat = waitingBefore && waitingBefore->route.routeID == terminal->routeID && waitingBefore->held &&
                      waitingBefore->held->operationID == terminal->heldTerminal.operationID;
        EXPECT_EQ(actions.size(), repeat ? 0u : 1u);
      }
      for (const auto& action : actions) {
        actionsSeen.insert(action.caseName());
        if (const auto* hold = action.as<WaitAction::holdTerminal>()) {
          EXPECT_FALSE(outstanding);
          EXPECT_EQ(hold->graceMs, IMERouteWait::terminalGraceMs);
          outstanding = hold->operationID;
        } else if (const auto* reject = action.as<WaitAction::rejectTerminal>()) {
          // A terminal event's refusal concerns the incoming operation, never the held one.
          if (outstanding == reject->operationID && !event.is<WaitEvent::terminal>()) outstanding.reset();
        } else if (const auto* claim = action.as<WaitAction::claim>()) {
          const auto* activated = event.as<WaitEvent::activated>();
          ASSERT_TRUE(activated && waitingBefore);
          EXPECT_EQ(activated->processIdentifier, waitingBefore->route.targetProcessIdentifier);
          EXPECT_EQ(claim->route, waitingBefore->route);
          EXPECT_EQ(claim->alreadyInField, waitingBefore->route.alreadyInField(activated->controllerID));
          EXPECT_EQ(claim->heldTerminal ? std::optional(claim->heldTerminal->operationID) : std::nullopt, outstanding);
          outstanding.reset();
        } else if (const auto* end = action.as<WaitAction::endForAppSwitch>()) {
          const auto* vanishedEvent = event.as<WaitEvent::fieldVanished>();
          const IMEWaitingRoute& route = vanishedEvent ? vanishedEvent->route : waitingBefore->route;
          EXPECT_EQ(end->routeID, route.routeID);
          EXPECT_EQ(end->realizedLength, route.reachedField() ? route.realizedLength : 0);
        }
      }
      const auto* waiting = machine.state().as<WaitState::waiting>();
      EXPECT_EQ(waiting && waiting->held ? std::optional(waiting->held->operationID) : std::nullopt, outstanding);
      if (waiting) {
        EXPECT_GE(waiting->route.frozenLength, 0);
        EXPECT_LE(waiting->route.frozenLength, unicode::utf16Length(waiting->route.transcript));
      }
      // A route starts waiting only by a claim that found no client or by a vanished field.
      if (waiting && (!waitingBefore || waitingBefore->route.routeID != waiting->route.routeID ||
                      waitingBefore->route.startedAt != waiting->route.startedAt)) {
        EXPECT_TRUE(event.is<WaitEvent::claimFoundNoClient>() || event.is<WaitEvent::fieldVanished>());
      }
    }
  }
  EXPECT_EQ(actionsSeen.size(), 6u) << "the streams produce every action";
}

}  // namespace
}  // namespace tamsel::ime_model
