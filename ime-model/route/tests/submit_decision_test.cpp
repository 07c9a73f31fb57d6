#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "ime-model/route/late_submit_decision_gate.h"
#include "ime-model/route/monotonic_submit_decision.h"
#include "ime-model/route/tests/route_test_support.h"

namespace tamsel::ime_model {
namespace {

using platform::Uuid;
using Gate = LateSubmitDecisionGate;
using GateState = Gate::State;
using Enter = Gate::EnterDisposition;

using testing::A;
using testing::B;

Gate gateIn(const GateState& state) {
  Gate gate;
  if (const auto* open = state.as<GateState::open>()) gate.begin(open->sessionID, false);
  if (const auto* claimed = state.as<GateState::claimed>()) gate.begin(claimed->sessionID, true);
  if (const auto* closed = state.as<GateState::closed>()) {
    gate.begin(closed->sessionID, false);
    gate.seal(closed->sessionID);
  }
  EXPECT_EQ(gate.state(), state);
  return gate;
}

TEST(LateSubmitDecisionGate, ReturnsAndSealsFollowTheTable) {
  const GateState openA = GateState::open{A}, claimedA = GateState::claimed{A}, closedA = GateState::closed{A};
  const GateState inactive = GateState::inactive{};
  struct EnterCase {
    GateState state;
    Uuid session;
    Enter result;
    GateState next;
  };
  for (const auto& c : std::vector<EnterCase>{
           {openA, A, Enter::claimedAndSwallow, claimedA},
           {openA, B, Enter::passThrough, openA},
           {claimedA, A, Enter::alreadyClaimedAndSwallow, claimedA},
           {claimedA, B, Enter::passThrough, claimedA},
           {closedA, A, Enter::passThrough, closedA},
           {inactive, A, Enter::passThrough, inactive},
       }) {
    Gate gate = gateIn(c.state);
    EXPECT_EQ(gate.handleEnter(c.session), c.result) << c.state.caseName();
    EXPECT_EQ(gate.state(), c.next) << c.state.caseName();
  }
  struct SealCase {
    GateState state;
    Uuid session;
    std::optional<bool> result;
    GateState next;
  };
  for (const auto& c : std::vector<SealCase>{
           {openA, A, false, closedA},
           {claimedA, A, true, closedA},
           {openA, B, std::nullopt, openA},
           {claimedA, B, std::nullopt, claimedA},
           {closedA, A, std::nullopt, closedA},
           {closedA, B, std::nullopt, closedA},
           {inactive, A, std::nullopt, inactive},
       }) {
    Gate gate = gateIn(c.state);
    EXPECT_EQ(gate.seal(c.session), c.result) << c.state.caseName();
    EXPECT_EQ(gate.state(), c.next) << c.state.caseName();
  }
  for (const auto& state : {openA, claimedA, closedA, inactive}) {
    Gate gate = gateIn(state);
    gate.retire(B);
    EXPECT_EQ(gate.state(), state) << state.caseName();
    gate.retire(A);
    EXPECT_EQ(gate.state(), inactive) << state.caseName();
    // begin replaces whatever the gate held, another session's state included.
    Gate replaced = gateIn(state);
    replaced.begin(B, false);
    EXPECT_EQ(replaced.state(), GateState(GateState::open{B}));
  }
}

TEST(LateSubmitDecisionGate, AFinalizingSessionClaimsItsSubmitOnce) {
  Gate gate;
  gate.begin(A, false);
  EXPECT_EQ(gate.handleEnter(A), Enter::claimedAndSwallow);
  EXPECT_EQ(gate.handleEnter(A), Enter::alreadyClaimedAndSwallow);
  EXPECT_EQ(gate.seal(A), true);
  EXPECT_EQ(gate.handleEnter(A), Enter::passThrough);
  EXPECT_EQ(gate.seal(A), std::nullopt);

  Gate requested;
  requested.begin(A, true);
  EXPECT_EQ(requested.handleEnter(A), Enter::alreadyClaimedAndSwallow);
  EXPECT_EQ(requested.seal(A), true);
}

// Random streams over two sessions: per begin, at most one Return claims and one seal answers, and the
// seal says true exactly when the submit was claimed before it.
TEST(LateSubmitDecisionGate, SealsEachBeginOnceUnderRandomStreams) {
  std::mt19937 random(5);
  const std::vector<Uuid> sessions{A, B};
  for (int stream = 0; stream < 200; ++stream) {
    Gate gate;
    std::optional<Uuid> session;  // the session of the last begin
    bool claimed = false, sealed = false;
    for (int step = 0; step < 100; ++step) {
      Uuid id = sessions[random() % 2];
      switch (random() % 4) {
        case 0: {
          bool requested = random() % 2 == 0;
          gate.begin(id, requested);
          session = id, claimed = requested, sealed = false;
          break;
        }
        case 1: {
          Enter result = gate.handleEnter(id);
          bool ours = session == id && !sealed;
          if (result == Enter::claimedAndSwallow) {
            EXPECT_TRUE(ours && !claimed);
            claimed = true;
          } else if (result == Enter::alreadyClaimedAndSwallow) {
            EXPECT_TRUE(ours && claimed);
          } else {
            EXPECT_FALSE(ours);
          }
          break;
        }
        case 2: {
          auto result = gate.seal(id);
          if (session == id && !sealed) {
            EXPECT_EQ(result, claimed);
            sealed = true;
          } else {
            EXPECT_EQ(result, std::nullopt);
          }
          break;
        }
        default:
          gate.retire(id);
          if (session == id) session.reset();
          break;
      }
      EXPECT_EQ(gate.state().is<GateState::inactive>(), !session);
    }
  }
}

TEST(MonotonicSubmitDecision, StartingWithoutSubmitIsUnknownUntilResolved) {
  MonotonicSubmitDecision decision(false);
  EXPECT_FALSE(decision.acceptsReply(0));
  EXPECT_EQ(decision.resolve(false), 0u);
  EXPECT_TRUE(decision.acceptsReply(0));
  EXPECT_EQ(decision.upgradeToSubmit(), 1u);
  EXPECT_FALSE(decision.acceptsReply(0));
  EXPECT_TRUE(decision.acceptsReply(1));
  EXPECT_EQ(decision.resolve(false), 1u);
  EXPECT_TRUE(decision.submit);

  MonotonicSubmitDecision resolvedToSubmit(false);
  EXPECT_EQ(resolvedToSubmit.resolve(true), 1u);
  EXPECT_TRUE(resolvedToSubmit.isKnown);
}

TEST(MonotonicSubmitDecision, StartingWithSubmitIsKnownAndFinal) {
  MonotonicSubmitDecision decision(true);
  EXPECT_TRUE(decision.acceptsReply(0));
  MonotonicSubmitDecision before = decision;
  EXPECT_EQ(decision.upgradeToSubmit(), 0u);
  EXPECT_EQ(decision.resolve(true), 0u);
  EXPECT_EQ(decision.resolve(false), 0u);
  EXPECT_EQ(decision, before);
}

// Random steps: once submit, always submit; the revision grows by one exactly when the decision turns
// into submit; once known, always known; a reply is accepted only for the current, known revision.
TEST(MonotonicSubmitDecision, NeverGoesBackUnderRandomSteps) {
  std::mt19937 random(17);
  for (int round = 0; round < 200; ++round) {
    MonotonicSubmitDecision decision(random() % 2 == 0);
    for (int step = 0; step < 20; ++step) {
      MonotonicSubmitDecision before = decision;
      std::uint64_t revision = random() % 3 == 0 ? decision.upgradeToSubmit() : decision.resolve(random() % 2 == 0);
      EXPECT_EQ(revision, decision.revision);
      EXPECT_TRUE(decision.isKnown);
      EXPECT_TRUE(decision.submit || !before.submit);
      EXPECT_EQ(decision.revision, before.revision + (decision.submit && !before.submit ? 1 : 0));
      EXPECT_TRUE(decision.acceptsReply(decision.revision));
      EXPECT_FALSE(decision.acceptsReply(decision.revision + 1));
    }
  }
}

TEST(MonotonicSubmitDecision, TheRevisionWrapsAtTheTop) {
  MonotonicSubmitDecision decision(false);
  decision.revision = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(decision.upgradeToSubmit(), 0u);
  EXPECT_TRUE(decision.acceptsReply(0));
  EXPECT_FALSE(decision.acceptsReply(std::numeric_limits<std::uint64_t>::max()));
}

}  // namespace
}  // namespace tamsel::ime_model
