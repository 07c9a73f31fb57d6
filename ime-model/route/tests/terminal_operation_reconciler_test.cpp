#include "ime-model/route/terminal_operation_reconciler.h"

#include <limits>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "ime-model/route/tests/route_test_support.h"

namespace tamsel::ime_model::reconciler_cases {
namespace {

using platform::Uuid;
using Reconciler = IMETerminalOperationReconciler;
using State = Reconciler::State;
using Event = Reconciler::Event;
using Action = Reconciler::Action;
using Reply = Reconciler::Reply;
using Resolution = Reconciler::Resolution;
using Actions = std::vector<Action>;

const Uuid A = testUuid(1);
const Uuid B = testUuid(2);

const std::map<std::string, Event>& events() {
  static const std::map<std::string, Event> catalogue{
      {"beginA", Event::begin{A}},
      {"beginB", Event::begin{B}},
      {"available4", Event::channelAvailable{4}},
      {"available5", Event::channelAvailable{5}},
      {"available6", Event::channelAvailable{6}},
      {"succeededA5", Event::sendSucceeded{A, 5}},
      {"succeededA4", Event::sendSucceeded{A, 4}},
      {"succeededB5", Event::sendSucceeded{B, 5}},
      {"failedA5", Event::sendFailed{A, 5}},
      {"failedA6", Event::sendFailed{A, 6}},
      {"failedB5", Event::sendFailed{B, 5}},
      {"closed4", Event::channelClosed{4}},
      {"closed5", Event::channelClosed{5}},
      {"closed6", Event::channelClosed{6}},
      {"replyA5Deferred", Event::reply{A, 5, Reply::deferred}},
      {"replyA5Accepted", Event::reply{A, 5, Reply::accepted}},
      {"replyA5Duplicate", Event::reply{A, 5, Reply::duplicate}},
      {"replyA5Rejected", Event::reply{A, 5, Reply::rejected}},
      {"replyA4Accepted", Event::reply{A, 4, Reply::accepted}},
      {"replyA6Deferred", Event::reply{A, 6, Reply::deferred}},
      {"replyB5Accepted", Event::reply{B, 5, Reply::accepted}},
  };
  return catalogue;
}

const std::map<std::string, std::vector<std::string>>& statePaths() {
  static const std::map<std::string, std::vector<std::string>> paths{
      {"idle", {}},
      {"awaitingConnection", {"beginA"}},
      {"sending", {"beginA", "available5"}},
      {"awaitingReply", {"beginA", "available5", "succeededA5"}},
      {"deferred", {"beginA", "available5", "succeededA5", "replyA5Deferred"}},
      {"resolvedAccepted", {"beginA", "available5", "succeededA5", "replyA5Accepted"}},
      {"resolvedRejected", {"beginA", "available5", "succeededA5", "replyA5Rejected"}},
  };
  return paths;
}

Reconciler reach(const std::string& name) {
  Reconciler reconciler;
  for (const auto& event : statePaths().at(name)) reconciler.handle(events().at(event));
  return reconciler;
}

struct Row {
  std::string state;
  std::string event;
  State next;
  Actions actions;
};

std::vector<Row> rows() {
  const State awaitingA = State::awaitingConnection{A};
  std::vector<Row> rows;
  for (const char* state : {"idle", "resolvedAccepted", "resolvedRejected"}) {
    rows.push_back({state, "beginA", awaitingA, {}});
    rows.push_back({state, "beginB", State::awaitingConnection{B}, {}});
  }
  for (const char* state : {"awaitingConnection", "sending", "awaitingReply", "deferred"})
    rows.push_back({state, "beginB", reach(state).state(), {Action::conflict{A, B}}});
  for (std::uint64_t g : {4, 5, 6})
    rows.push_back({"awaitingConnection", "available" + std::to_string(g), State::sending{A, g}, {Action::send{A, g}}});
  for (const char* state : {"sending", "awaitingReply", "deferred"}) {
    for (std::uint64_t g : {4, 6})
      rows.push_back({state, "available" + std::to_string(g), State::sending{A, g}, {Action::send{A, g}}});
    rows.push_back({state, "closed5", awaitingA, {}});
  }
  rows.push_back({"sending", "succeededA5", State::awaitingReply{A, 5}, {}});
  rows.push_back({"sending", "failedA5", awaitingA, {}});
  for (const char* state : {"awaitingReply", "deferred"}) {
    rows.push_back({state, "replyA5Deferred", State::deferred{A, 5}, {}});
    rows.push_back({state, "replyA5Accepted", State::resolved{A, Resolution::accepted}, {Action::resolve{A, Resolution::accepted}}});
    rows.push_back({state, "replyA5Duplicate", State::resolved{A, Resolution::accepted}, {Action::resolve{A, Resolution::accepted}}});
    rows.push_back({state, "replyA5Rejected", State::resolved{A, Resolution::rejected}, {Action::resolve{A, Resolution::rejected}}});
  }
  return rows;
}

TEST(TerminalOperationReconciler, EveryStateAnswersEveryEventAsTheTableSays) {
  std::map<std::pair<std::string, std::string>, Row> table;
  for (auto& row : rows()) ASSERT_TRUE(table.emplace(std::pair{row.state, row.event}, row).second) << row.state << " " << row.event;
  for (const auto& [stateName, path] : statePaths()) {
    for (const auto& [eventName, event] : events()) {
      SCOPED_TRACE(stateName + " + " + eventName);
      Reconciler before = reach(stateName);
      Reconciler reconciler = before;
      Actions actions = reconciler.handle(event);
      auto row = table.find({stateName, eventName});
      if (row == table.end()) {
        EXPECT_TRUE(actions.empty());
        EXPECT_EQ(reconciler, before);
        continue;
      }
      EXPECT_EQ(actions, row->second.actions);
      EXPECT_EQ(reconciler.state(), row->second.next);
      table.erase(row);
    }
  }
  for (const auto& [key, row] : table) ADD_FAILURE() << "row names an unknown state or event: " << key.first << " " << key.second;
}

TEST(TerminalOperationReconciler, StatePropertiesNameTheOperation) {
  EXPECT_EQ(reach("idle").state().operationID(), std::nullopt);
  EXPECT_FALSE(reach("idle").state().isUnresolved());
  for (const char* state : {"awaitingConnection", "sending", "awaitingReply", "deferred"}) {
    EXPECT_EQ(reach(state).state().operationID(), A) << state;
    EXPECT_TRUE(reach(state).state().isUnresolved()) << state;
  }
  EXPECT_EQ(reach("resolvedRejected").state().operationID(), A);
  EXPECT_FALSE(reach("resolvedRejected").state().isUnresolved());
}

TEST(TerminalOperationReconciler, AReplyOfTheOldGenerationIsIgnoredAfterAResend) {
  Reconciler reconciler = reach("deferred");
  EXPECT_EQ(reconciler.handle(Event::channelAvailable{6}), (Actions{Action::send{A, 6}}));
  EXPECT_TRUE(reconciler.handle(Event::sendSucceeded{A, 6}).empty());
  EXPECT_TRUE(reconciler.handle(Event::reply{A, 5, Reply::accepted}).empty());
  EXPECT_EQ(reconciler.state(), State(State::awaitingReply{A, 6}));
  // A failed send forgets the generation: the same one may carry the operation again.
  reconciler = reach("sending");
  reconciler.handle(Event::sendFailed{A, 5});
  EXPECT_EQ(reconciler.handle(Event::channelAvailable{5}), (Actions{Action::send{A, 5}}));
  // Generations are only compared for equality: the top value and 0 are two generations.
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  reconciler.handle(Event::channelAvailable{kTop});
  EXPECT_EQ(reconciler.handle(Event::channelAvailable{0}), (Actions{Action::send{A, 0}}));
}

// Long random streams with stale, repeated and reordered events. What the reconciler promises: at most
// one action per event, at most one resolution per begin it accepts from idle or resolved, a resolution
// only for a reply on the generation the operation was last sent on, a conflict that changes nothing, and
// an operation that changes only by such a begin.
TEST(TerminalOperationReconciler, HoldsItsPromisesUnderRandomEventStreams) {
  std::mt19937_64 random(11);
  const std::vector<Uuid> operations{A, B, testUuid(3)};
  const std::vector<std::uint64_t> generations{0, 1, 2, std::numeric_limits<std::uint64_t>::max()};
  const std::vector<Reply> replies{Reply::deferred, Reply::accepted, Reply::duplicate, Reply::rejected};
  auto pick = [&](const auto& values) { return values[random() % values.size()]; };
  std::set<std::string_view> visited;
  for (int stream = 0; stream < 300; ++stream) {
    Reconciler reconciler;
    int resolutions = 0;  // since the last accepted begin
    std::optional<std::uint64_t> sentOn;  // generation of the last send whose success was reported
    std::optional<std::uint64_t> lastSend;
    for (int step = 0; step < 200; ++step) {
      Event event = Event::channelClosed{pick(generations)};
      switch (random() % 6) {
        case 0: event = Event::begin{pick(operations)}; break;
        case 1: event = Event::channelAvailable{pick(generations)}; break;
        case 2: event = Event::sendSucceeded{pick(operations), lastSend && random() % 2 ? *lastSend : pick(generations)}; break;
        case 3: event = Event::sendFailed{pick(operations), pick(generations)}; break;
        case 4: event = Event::channelClosed{pick(generations)}; break;
        default: event = Event::reply{pick(operations), pick(generations), pick(replies)}; break;
      }
      Reconciler before = reconciler;
      Actions actions = reconciler.handle(event);
      SCOPED_TRACE("stream " + std::to_string(stream) + " step " + std::to_string(step) + " " +
                   std::string(before.state().caseName()) + " + " + std::string(event.caseName()));
      ASSERT_LE(actions.size(), 1u);
      const State& state = reconciler.state();
      visited.insert(state.caseName());
      if (const auto* begin = event.as<Event::begin>(); begin && !before.state().isUnresolved()) {
        resolutions = 0;
        sentOn.reset();
        lastSend.reset();
        EXPECT_EQ(state, State(State::awaitingConnection{begin->operationID}));
      } else {
        EXPECT_EQ(state.operationID(), before.state().operationID());
      }
      if (event.is<Event::sendSucceeded>() && state.is<State::awaitingReply>() && !before.state().is<State::awaitingReply>())
        sentOn = state.as<State::awaitingReply>()->generation;
      if (actions.empty()) continue;
      if (const auto* send = actions[0].as<Action::send>()) {
        EXPECT_EQ(send->operationID, state.operationID());
        lastSend = send->generation;
        sentOn.reset();
      } else if (const auto* resolve = actions[0].as<Action::resolve>()) {
        EXPECT_EQ(++resolutions, 1);
        const auto* reply = event.as<Event::reply>();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->operationID, resolve->operationID);
        EXPECT_EQ(sentOn, reply->generation);
        EXPECT_EQ(resolve->resolution, reply->status == Reply::rejected ? Resolution::rejected : Resolution::accepted);
      } else if (const auto* conflict = actions[0].as<Action::conflict>()) {
        EXPECT_EQ(reconciler, before);
        EXPECT_EQ(conflict->existingOperationID, before.state().operationID());
        EXPECT_NE(conflict->incomingOperationID, conflict->existingOperationID);
      }
    }
  }
  EXPECT_EQ(visited.size(), 6u) << "the streams reach every state";
}

}  // namespace
}  // namespace tamsel::ime_model::reconciler_cases
