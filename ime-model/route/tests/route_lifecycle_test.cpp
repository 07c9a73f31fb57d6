#include "ime-model/route/route_lifecycle.h"

#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ime-model/route/tests/route_test_support.h"

namespace tamsel::ime_model {
namespace {

using Action = IMERouteAction;
using Event = IMERouteEvent;
using State = IMERouteState;
using Desired = IMERouteDesiredPresentation;
using ReplyStatus = IMERouteTerminalReplyStatus;
using Phase = IMERoutePresentationPhase;

const IMERouteID R{testUuid(1)};
const IMERouteID R2{testUuid(2)};
const IMEBindingID kBinding{testUuid(11)};
const IMERouteAttachment att{R, kBinding, {42, "com.example.notes", "controller-21"}, IMEControllerID{testUuid(21)}};
const IMERouteAttachment att2{R2, IMEBindingID{testUuid(12)}, {42, "com.example.notes", "controller-21"},
                              IMEControllerID{testUuid(21)}};

Desired d(std::uint64_t revision, IMERouteID route = R) {
  return {route, revision, Phase::dictating, "text " + std::to_string(revision), false};
}

const Uuid C = testUuid(101);  // commit without submit
const Uuid S = testUuid(102);  // commit with submit
const Uuid X = testUuid(103);  // clear
const Uuid Q = testUuid(104);  // another commit of the same route
const Uuid W = testUuid(105);  // an operation of another route
const IMERouteTerminalOperation opC{C, R, IMERouteTerminalIntent::commit{"final", false}};
const IMERouteTerminalOperation opS{S, R, IMERouteTerminalIntent::commit{"final", true}};
const IMERouteTerminalOperation opX{X, R, IMERouteTerminalIntent::clear{}};
const IMERouteTerminalOperation opQ{Q, R, IMERouteTerminalIntent::commit{"other", false}};
const IMERouteTerminalOperation opW{W, R2, IMERouteTerminalIntent::clear{}};

// The events every state is probed with.
const std::map<std::string, Event>& events() {
  static const std::map<std::string, Event> catalogue{
      {"beginR", Event::begin{att, d(1)}},
      {"beginR2", Event::begin{att2, d(1, R2)}},
      {"beginMismatch", Event::begin{att2, d(1)}},
      {"updateNewer", Event::desiredUpdate{d(6)}},
      {"updateSame", Event::desiredUpdate{d(5)}},
      {"updateOlder", Event::desiredUpdate{d(4)}},
      {"updateOtherRoute", Event::desiredUpdate{d(9, R2)}},
      {"phaseReplay", Event::genericPhaseReplay{Phase::finalizing}},
      {"requestC", Event::terminalRequested{opC}},
      {"requestS", Event::terminalRequested{opS}},
      {"requestX", Event::terminalRequested{opX}},
      {"requestQ", Event::terminalRequested{opQ}},
      {"requestW", Event::terminalRequested{opW}},
      {"appliedCFront", Event::terminalApplied{C, true}},
      {"appliedCBack", Event::terminalApplied{C, false}},
      {"appliedSFront", Event::terminalApplied{S, true}},
      {"appliedSBack", Event::terminalApplied{S, false}},
      {"appliedX", Event::terminalApplied{X, true}},
      {"appliedQ", Event::terminalApplied{Q, true}},
      {"decisionCSubmitFront3", Event::submitDecision{C, 3, true, true}},
      {"decisionCSubmitBack3", Event::submitDecision{C, 3, true, false}},
      {"decisionCNoSubmit0", Event::submitDecision{C, 0, false, false}},
      {"decisionCSubmitFront4", Event::submitDecision{C, 4, true, true}},
      {"decisionCSubmitFront2", Event::submitDecision{C, 2, true, true}},
      {"decisionCNoSubmit9", Event::submitDecision{C, 9, false, false}},
      {"decisionSNoSubmit1", Event::submitDecision{S, 1, false, false}},
      {"decisionQ", Event::submitDecision{Q, 5, true, true}},
      {"focusCBack", Event::returnFocusChanged{C, false}},
      {"focusCFront", Event::returnFocusChanged{C, true}},
      {"focusSBack", Event::returnFocusChanged{S, false}},
      {"focusQBack", Event::returnFocusChanged{Q, false}},
      {"returnAppliedC", Event::returnApplied{C}},
      {"returnAppliedS", Event::returnApplied{S}},
      {"returnAppliedQ", Event::returnApplied{Q}},
      {"abandonNone", Event::abandon{R, std::nullopt}},
      {"abandonC", Event::abandon{R, IMERouteSupersededDecision{C, std::nullopt}}},
      {"abandonC3", Event::abandon{R, IMERouteSupersededDecision{C, 3}}},
      {"abandonC4", Event::abandon{R, IMERouteSupersededDecision{C, 4}}},
      {"abandonS", Event::abandon{R, IMERouteSupersededDecision{S, std::nullopt}}},
      {"abandonS0", Event::abandon{R, IMERouteSupersededDecision{S, 0}}},
      {"abandonX", Event::abandon{R, IMERouteSupersededDecision{X, std::nullopt}}},
      {"abandonQ", Event::abandon{R, IMERouteSupersededDecision{Q, std::nullopt}}},
      {"abandonR2", Event::abandon{R2, std::nullopt}},
      {"focusLost", Event::focusLost{}},
      {"abort", Event::abortCurrentRoute{}},
  };
  return catalogue;
}

// Each state under test, reached from a fresh lifecycle by these events; `attached` holds revision 5.
const std::map<std::string, std::vector<std::string>>& statePaths() {
  static const std::map<std::string, std::vector<std::string>> paths{
      {"idle", {}},
      {"attached", {"beginR", "updateSame"}},
      {"applyingCommit", {"beginR", "updateSame", "requestC"}},
      {"applyingSubmit", {"beginR", "updateSame", "requestS"}},
      {"applyingClear", {"beginR", "updateSame", "requestX"}},
      {"deciding", {"beginR", "updateSame", "requestC", "appliedCBack"}},
      {"returnPending0", {"beginR", "updateSame", "requestS", "appliedSFront"}},
      {"returnPending3", {"beginR", "updateSame", "requestC", "appliedCBack", "decisionCSubmitFront3"}},
      {"completedWithOperation", {"beginR", "requestX", "appliedX"}},
      {"completedWithoutOperation", {"beginR", "focusLost"}},
  };
  return paths;
}

IMERouteLifecycle reach(const std::string& stateName) {
  IMERouteLifecycle lifecycle;
  for (const auto& eventName : statePaths().at(stateName)) lifecycle.handle(events().at(eventName));
  return lifecycle;
}

const std::optional<std::optional<Desired>> kKeep = std::nullopt;
const std::optional<std::optional<Desired>> kCleared = std::optional<Desired>{};

struct TransitionRow {
  std::string state;
  std::string event;
  State next;
  std::optional<std::optional<Desired>> desired;  // kKeep: as before
  std::vector<Action> actions;
};

State applying(const IMERouteTerminalOperation& op) { return State::applyingTerminal{{att, op}}; }
State completed(std::optional<Uuid> op) { return State::completed{{R, op}}; }
State pending(const Uuid& op, std::uint64_t revision) { return State::returnPending{{att, op, revision}}; }
const State kAttached = State::attached{att};
const State kDeciding = State::submitDecisionPending{{att, opC}};
const std::vector<Action> kAbandoned{Action::abandon{R}, Action::complete{R}};

// Every reaction of the lifecycle; every other pair of a state and a probe event changes nothing.
std::vector<TransitionRow> rows() {
  std::vector<TransitionRow> rows{
      {"idle", "beginR", kAttached, d(1), {Action::render{d(1)}}},
      {"idle", "beginR2", State::attached{att2}, d(1, R2), {Action::render{d(1, R2)}}},

      {"attached", "updateNewer", kAttached, d(6), {Action::render{d(6)}}},
      {"attached", "phaseReplay", kAttached, kKeep, {Action::refuseGenericPhaseReplay{R}}},
      {"attached", "requestC", applying(opC), kKeep, {Action::applyTerminal{opC}}},
      {"attached", "requestS", applying(opS), kKeep, {Action::applyTerminal{opS}}},
      {"attached", "requestX", applying(opX), kKeep, {Action::applyTerminal{opX}}},
      {"attached", "requestQ", applying(opQ), kKeep, {Action::applyTerminal{opQ}}},
      {"attached", "abandonNone", completed(std::nullopt), kCleared, kAbandoned},
      {"attached", "focusLost", completed(std::nullopt), kCleared, {Action::commitShownText{R}, Action::complete{R}}},
      {"attached", "abort", completed(std::nullopt), kCleared, kAbandoned},

      {"applyingCommit", "appliedCFront", kDeciding, kKeep, {Action::replyTerminal{C, ReplyStatus::accepted}}},
      {"applyingCommit", "appliedCBack", kDeciding, kKeep, {Action::replyTerminal{C, ReplyStatus::accepted}}},
      {"applyingCommit", "requestC", applying(opC), kKeep, {Action::replyTerminal{C, ReplyStatus::deferred}}},
      {"applyingCommit", "abandonC", completed(C), kCleared, kAbandoned},

      {"applyingSubmit",
       "appliedSFront",
       pending(S, 0),
       kKeep,
       {Action::replyTerminal{S, ReplyStatus::accepted}, Action::postReturn{S, R, kBinding}}},
      {"applyingSubmit",
       "appliedSBack",
       completed(S),
       kCleared,
       {Action::replyTerminal{S, ReplyStatus::accepted}, Action::dropReturn{S}, Action::complete{R}}},
      {"applyingSubmit", "requestS", applying(opS), kKeep, {Action::replyTerminal{S, ReplyStatus::deferred}}},
      {"applyingSubmit", "abandonS", completed(S), kCleared, kAbandoned},

      {"applyingClear",
       "appliedX",
       completed(X),
       kCleared,
       {Action::replyTerminal{X, ReplyStatus::accepted}, Action::complete{R}}},
      {"applyingClear", "requestX", applying(opX), kKeep, {Action::replyTerminal{X, ReplyStatus::deferred}}},
      {"applyingClear", "abandonX", completed(X), kCleared, kAbandoned},

      {"deciding", "updateNewer", kDeciding, d(6), {}},
      {"deciding", "phaseReplay", kDeciding, kKeep, {Action::refuseGenericPhaseReplay{R}}},
      {"deciding", "requestC", kDeciding, kKeep, {Action::replyTerminal{C, ReplyStatus::duplicate}}},
      {"deciding", "requestS", kDeciding, kKeep, {Action::terminalConflict{C, S}}},
      {"deciding", "requestX", kDeciding, kKeep, {Action::terminalConflict{C, X}}},
      {"deciding", "requestQ", kDeciding, kKeep, {Action::terminalConflict{C, Q}}},
      {"deciding", "decisionCSubmitFront3", pending(C, 3), kKeep, {Action::postReturn{C, R, kBinding}}},
      {"deciding", "decisionCSubmitFront4", pending(C, 4), kKeep, {Action::postReturn{C, R, kBinding}}},
      {"deciding", "decisionCSubmitFront2", pending(C, 2), kKeep, {Action::postReturn{C, R, kBinding}}},
      {"deciding", "decisionCSubmitBack3", completed(C), kCleared, {Action::dropReturn{C}, Action::complete{R}}},
      {"deciding", "decisionCNoSubmit0", completed(C), kCleared, {Action::complete{R}}},
      {"deciding", "decisionCNoSubmit9", completed(C), kCleared, {Action::complete{R}}},
      {"deciding", "abandonC", completed(C), kCleared, kAbandoned},
      {"deciding", "abandonC3", completed(C), kCleared, kAbandoned},
      {"deciding", "abandonC4", completed(C), kCleared, kAbandoned},
      {"deciding", "abort", completed(std::nullopt), kCleared, kAbandoned},

      {"returnPending3", "updateNewer", pending(C, 3), d(6), {}},
      {"returnPending3", "phaseReplay", pending(C, 3), kKeep, {Action::refuseGenericPhaseReplay{R}}},
      {"returnPending3", "requestC", pending(C, 3), kKeep, {Action::replyTerminal{C, ReplyStatus::duplicate}}},
      {"returnPending3", "decisionCSubmitFront4", pending(C, 4), kKeep, {}},
      {"returnPending3", "decisionCNoSubmit9", pending(C, 9), kKeep, {}},
      {"returnPending3", "focusCBack", completed(C), kCleared, {Action::dropReturn{C}, Action::complete{R}}},
      {"returnPending3", "returnAppliedC", completed(C), kCleared, {Action::complete{R}}},
      {"returnPending3", "abandonC3", completed(C), kCleared, kAbandoned},
      {"returnPending3", "abort", completed(std::nullopt), kCleared, kAbandoned},

      {"returnPending0", "updateNewer", pending(S, 0), d(6), {}},
      {"returnPending0", "phaseReplay", pending(S, 0), kKeep, {Action::refuseGenericPhaseReplay{R}}},
      {"returnPending0", "requestS", pending(S, 0), kKeep, {Action::replyTerminal{S, ReplyStatus::duplicate}}},
      {"returnPending0", "decisionSNoSubmit1", pending(S, 1), kKeep, {}},
      {"returnPending0", "focusSBack", completed(S), kCleared, {Action::dropReturn{S}, Action::complete{R}}},
      {"returnPending0", "returnAppliedS", completed(S), kCleared, {Action::complete{R}}},
      {"returnPending0", "abandonS0", completed(S), kCleared, kAbandoned},
      {"returnPending0", "abort", completed(std::nullopt), kCleared, kAbandoned},

      {"completedWithOperation", "beginR2", State::attached{att2}, d(1, R2), {Action::render{d(1, R2)}}},
      {"completedWithOperation", "phaseReplay", completed(X), kKeep, {Action::refuseGenericPhaseReplay{R}}},
      {"completedWithOperation", "requestX", completed(X), kKeep, {Action::replyTerminal{X, ReplyStatus::duplicate}}},
      {"completedWithOperation", "abort", completed(std::nullopt), kKeep, kAbandoned},

      {"completedWithoutOperation", "beginR2", State::attached{att2}, d(1, R2), {Action::render{d(1, R2)}}},
      {"completedWithoutOperation",
       "phaseReplay",
       completed(std::nullopt),
       kKeep,
       {Action::refuseGenericPhaseReplay{R}}},
      {"completedWithoutOperation", "abort", completed(std::nullopt), kKeep, kAbandoned},
  };
  // What every applying state answers alike, whatever its operation.
  for (auto [state, op] : {std::pair{"applyingCommit", opC}, {"applyingSubmit", opS}, {"applyingClear", opX}}) {
    rows.push_back({state, "updateNewer", applying(op), d(6), {}});
    rows.push_back({state, "phaseReplay", applying(op), kKeep, {Action::refuseGenericPhaseReplay{R}}});
    rows.push_back({state, "abort", completed(std::nullopt), kCleared, kAbandoned});
    for (const auto& other : {opC, opS, opX, opQ}) {
      if (other.operationID == op.operationID) continue;
      std::string request = other.operationID == C   ? "requestC"
                            : other.operationID == S ? "requestS"
                            : other.operationID == X ? "requestX"
                                                     : "requestQ";
      rows.push_back({state, request, applying(op), kKeep, {Action::terminalConflict{op.operationID, other.operationID}}});
    }
  }
  return rows;
}

TEST(RouteLifecycle, StatePathsReachTheirStates) {
  EXPECT_EQ(reach("idle").state(), State(State::idle{}));
  EXPECT_EQ(reach("attached").state(), kAttached);
  EXPECT_EQ(reach("attached").desired(), d(5));
  EXPECT_EQ(reach("applyingCommit").state(), applying(opC));
  EXPECT_EQ(reach("deciding").state(), kDeciding);
  EXPECT_EQ(reach("returnPending0").state(), pending(S, 0));
  EXPECT_EQ(reach("returnPending3").state(), pending(C, 3));
  EXPECT_EQ(reach("completedWithOperation").state(), completed(X));
  EXPECT_EQ(reach("completedWithoutOperation").state(), completed(std::nullopt));
}

TEST(RouteLifecycle, EveryStateAnswersEveryEventAsTheTableSays) {
  std::map<std::pair<std::string, std::string>, TransitionRow> table;
  for (auto& row : rows()) {
    auto key = std::pair{row.state, row.event};
    ASSERT_TRUE(table.emplace(key, row).second) << "row listed twice: " << row.state << " " << row.event;
  }
  for (const auto& [stateName, path] : statePaths()) {
    for (const auto& [eventName, event] : events()) {
      SCOPED_TRACE(stateName + " + " + eventName);
      IMERouteLifecycle before = reach(stateName);
      IMERouteLifecycle lifecycle = before;
      auto actions = lifecycle.handle(event);
      auto row = table.find({stateName, eventName});
      if (row == table.end()) {
        EXPECT_TRUE(actions.empty());
        EXPECT_EQ(lifecycle, before);
        continue;
      }
      EXPECT_EQ(actions, row->second.actions);
      EXPECT_EQ(lifecycle.state(), row->second.next);
      EXPECT_EQ(lifecycle.desired(), row->second.desired.value_or(before.desired()));
      table.erase(row);
    }
  }
  for (const auto& [key, row] : table) ADD_FAILURE() << "row names an unknown state or event: " << key.first << " " << key.second;
}

TEST(RouteLifecycle, RevisionsCompareAsUnsigned64BitNumbers) {
  constexpr std::uint64_t kHigh = std::uint64_t{1} << 63;  // negative as a signed number
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  IMERouteLifecycle lifecycle;
  lifecycle.handle(Event::begin{att, d(kHigh - 1)});
  EXPECT_EQ(lifecycle.handle(Event::desiredUpdate{d(kHigh)}), std::vector<Action>{Action::render{d(kHigh)}});
  EXPECT_EQ(lifecycle.handle(Event::desiredUpdate{d(kMax)}), std::vector<Action>{Action::render{d(kMax)}});
  // Past the top a counter reads as 0 again: that is older, not newer.
  EXPECT_TRUE(lifecycle.handle(Event::desiredUpdate{d(0)}).empty());
  EXPECT_TRUE(lifecycle.handle(Event::desiredUpdate{d(kHigh)}).empty());
  EXPECT_EQ(lifecycle.desired(), d(kMax));

  IMERouteLifecycle deciding = reach("deciding");
  deciding.handle(Event::submitDecision{C, kHigh, true, true});
  EXPECT_EQ(deciding.state(), pending(C, kHigh));
  EXPECT_TRUE(deciding.handle(Event::submitDecision{C, 1, true, true}).empty());
  EXPECT_EQ(deciding.state(), pending(C, kHigh));
  deciding.handle(Event::submitDecision{C, kMax, false, false});
  EXPECT_EQ(deciding.state(), pending(C, kMax));
}

TEST(RouteLifecycle, AnAbortAfterCompletionForgetsTheFinishingOperation) {
  IMERouteLifecycle lifecycle = reach("completedWithOperation");
  EXPECT_EQ(lifecycle.handle(Event::terminalRequested{opX}),
            (std::vector<Action>{Action::replyTerminal{X, ReplyStatus::duplicate}}));
  EXPECT_EQ(lifecycle.handle(Event::abortCurrentRoute{}), kAbandoned);
  EXPECT_TRUE(lifecycle.handle(Event::terminalRequested{opX}).empty());
}

TEST(RouteLifecycle, ACommitWhoseReturnIsDroppedIsADuplicateAfterwards) {
  IMERouteLifecycle lifecycle = reach("applyingSubmit");
  lifecycle.handle(Event::terminalApplied{S, false});
  EXPECT_EQ(lifecycle.handle(Event::terminalRequested{opS}),
            (std::vector<Action>{Action::replyTerminal{S, ReplyStatus::duplicate}}));
}

// Long random streams over three routes, with stale, repeated and reordered events, against what the
// lifecycle promises: its invariants, one application per operation, every completion announced last.
TEST(RouteLifecycle, HoldsItsInvariantsUnderRandomEventStreams) {
  std::mt19937_64 random(20261216);
  const std::vector<IMERouteID> routes{IMERouteID{testUuid(1)}, IMERouteID{testUuid(2)}, IMERouteID{testUuid(3)}};
  const std::vector<std::uint64_t> revisions{0, 1, 2, 3, std::uint64_t{1} << 63,
                                             std::numeric_limits<std::uint64_t>::max()};
  auto pick = [&](const auto& values) { return values[random() % values.size()]; };
  auto flip = [&] { return random() % 2 == 0; };
  auto attachment = [](const IMERouteID& route) {
    return IMERouteAttachment{route, IMEBindingID{route.rawValue}, {7, "app", "element"}, IMEControllerID{testUuid(9)}};
  };
  // Each route has three operations of its own: a commit, a commit with submit and a clear.
  auto operation = [](const IMERouteID& route, unsigned kind) {
    unsigned n = 1000 + 10 * route.rawValue.bytes[15] + kind;
    IMERouteTerminalIntent intent = kind == 2 ? IMERouteTerminalIntent(IMERouteTerminalIntent::clear{})
                                              : IMERouteTerminalIntent::commit{"final", kind == 1};
    return IMERouteTerminalOperation{testUuid(n), route, intent};
  };
  auto randomEvent = [&]() -> Event {
    IMERouteID route = pick(routes);
    Uuid op = operation(route, random() % 3).operationID;
    switch (random() % 11) {
      case 0: {
        Desired desired{route, pick(revisions), Phase::dictating, "t", flip()};
        return Event::begin{attachment(flip() ? route : pick(routes)), desired};
      }
      case 1: return Event::desiredUpdate{Desired{route, pick(revisions), Phase::finalizing, "u", flip()}};
      case 2: return Event::genericPhaseReplay{Phase::dictating};
      case 3: return Event::terminalRequested{operation(route, random() % 3)};
      case 4: return Event::terminalApplied{op, flip()};
      case 5: return Event::submitDecision{op, pick(revisions), flip(), flip()};
      case 6: return Event::returnFocusChanged{op, flip()};
      case 7: return Event::returnApplied{op};
      case 8: {
        std::optional<IMERouteSupersededDecision> superseded;
        if (flip()) superseded = IMERouteSupersededDecision{op, flip() ? std::optional(pick(revisions)) : std::nullopt};
        return Event::abandon{route, superseded};
      }
      case 9: return Event::focusLost{};
      default: return Event::abortCurrentRoute{};
    }
  };

  std::set<std::string_view> visited;
  for (int stream = 0; stream < 200; ++stream) {
    IMERouteLifecycle lifecycle;
    std::multiset<Uuid> applied, accepted, returnsPosted;
    for (int step = 0; step < 300; ++step) {
      Event event = randomEvent();
      IMERouteLifecycle before = lifecycle;
      auto actions = lifecycle.handle(event);
      SCOPED_TRACE(std::string("stream ") + std::to_string(stream) + " step " + std::to_string(step) + " " +
                   std::string(before.state().caseName()) + " + " + std::string(event.caseName()));
      const State& state = lifecycle.state();
      visited.insert(state.caseName());

      if (state.is<State::completed>()) {
        EXPECT_FALSE(lifecycle.desired());
      }
      if (const auto* attached = state.as<State::attached>()) {
        ASSERT_TRUE(lifecycle.desired());
        EXPECT_EQ(lifecycle.desired()->routeID, attached->attachment.routeID);
      }
      if (state.routeID() != before.state().routeID()) {
        EXPECT_TRUE(event.is<Event::begin>());
        // A new route: the lifecycle may meet the operations of an earlier route again.
        applied.clear();
        accepted.clear();
        returnsPosted.clear();
      } else if (before.desired() && lifecycle.desired()) {
        EXPECT_GE(lifecycle.desired()->revision, before.desired()->revision);
      }
      // Events that name another route than the current one change nothing.
      std::optional<IMERouteID> named;
      if (const auto* update = event.as<Event::desiredUpdate>()) named = update->desired.routeID;
      if (const auto* request = event.as<Event::terminalRequested>()) named = request->operation.routeID;
      if (const auto* abandonment = event.as<Event::abandon>()) named = abandonment->routeID;
      if (named && named != before.state().routeID()) {
        EXPECT_TRUE(actions.empty());
        EXPECT_EQ(lifecycle, before);
      }
      // Every way into `completed` announces it last; `complete` is never announced otherwise.
      bool entered = state.is<State::completed>() && (!before.state().is<State::completed>() || state != before.state());
      if (entered) {
        ASSERT_FALSE(actions.empty());
        EXPECT_EQ(actions.back(), Action(Action::complete{*state.routeID()}));
      }
      for (std::size_t i = 0; i < actions.size(); ++i) {
        if (const auto* complete = actions[i].as<Action::complete>()) {
          EXPECT_EQ(i + 1, actions.size());
          EXPECT_TRUE(state.is<State::completed>());
          EXPECT_EQ(complete->routeID, state.routeID());
        }
        if (const auto* apply = actions[i].as<Action::applyTerminal>()) applied.insert(apply->operation.operationID);
        if (const auto* reply = actions[i].as<Action::replyTerminal>()) {
          if (reply->status == ReplyStatus::accepted) accepted.insert(reply->operationID);
        }
        if (const auto* post = actions[i].as<Action::postReturn>()) returnsPosted.insert(post->operationID);
      }
      // While one route lasts, no operation is applied, accepted or followed by a Return twice.
      for (const auto* seen : {&applied, &accepted, &returnsPosted}) {
        for (const Uuid& op : *seen) ASSERT_EQ(seen->count(op), 1u) << op.uuidString();
      }
    }
  }
  EXPECT_EQ(visited.size(), 6u) << "the streams reach every state";
}

}  // namespace
}  // namespace tamsel::ime_model
