// Phase requests and the replay of the desired presentation, checked on the frames the scripted
// input method receives.
#include "app/bridge/tests/ipc_server_fixture.h"

namespace tamsel::app::bridge::testing {
namespace {

using common::ImePhase;
using platform::Uuid;

TamselToInput phaseRequest(std::uint64_t reqId, const Uuid& route, bool allowFreshClaim,
                           ImePhase phase = ImePhase::dictating) {
  return {TamselToInput::SetPhase{reqId, route, allowFreshClaim, std::string(phaseText(phase))}};
}
InputToTamsel phaseReply(std::uint64_t reqId, std::string bound) {
  return {InputToTamsel::PhaseReply{reqId, std::move(bound), protocol::TamselIMEClientSelection{5, 2, 40}}};
}

class PhaseRequests : public IPCServerTest {
 protected:
  void SetUp() override { startServer(); }
  Uuid route_ = Uuid::random();
};

TEST_F(PhaseRequests, AReplyReturnsTheBoundClientAndItsSelection) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  peer.configure("reply-phases org.example.notes");
  server_->setInsertionContext("Dear ", "", 5);
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetInsertionContext{"Dear ", "", 5}}));

  auto first = askPhase(ImePhase::dictating, route_);
  // The field context goes first, so that the input method has it when it binds.
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetInsertionContext{"Dear ", "", 5}}));
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(1, route_, true)));
  ASSERT_TRUE(runUntil([&] { return first->has_value(); }));
  EXPECT_EQ(**first, "org.example.notes");
  EXPECT_EQ(server_->lastClientSelection(), (protocol::TamselIMEClientSelection{3, 0, 10}));
  EXPECT_TRUE(server_->inputMethodReportsClient());

  // The same route again may not claim a client afresh; another route may.
  auto second = askPhase(ImePhase::finalizing, route_);
  EXPECT_EQ(peer.nextStartingWith("input {\"setPhase\""), received(phaseRequest(2, route_, false, ImePhase::finalizing)));
  ASSERT_TRUE(runUntil([&] { return second->has_value(); }));
  const Uuid other = Uuid::random();
  auto third = askPhase(ImePhase::dictating, other);
  EXPECT_EQ(peer.nextStartingWith("input {\"setPhase\""), received(phaseRequest(3, other, true)));
  ASSERT_TRUE(runUntil([&] { return third->has_value(); }));

  // The time-outs of answered requests run out later and find nothing.
  advance(2s);
  EXPECT_EQ(log_->count("INPUT LINK: phase request"), 0u);
  EXPECT_EQ(server_->pendingPhaseCount(), 0u);
}

TEST_F(PhaseRequests, AnEmptyBoundKeepsTheSelectionButReportsNoClient) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = askPhase(ImePhase::dictating, route_);
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(1, route_, true)));
  peer.send(phaseReply(1, ""));
  ASSERT_TRUE(runUntil([&] { return answer->has_value(); }));
  EXPECT_EQ(**answer, "");
  EXPECT_EQ(server_->lastClientSelection(), (protocol::TamselIMEClientSelection{5, 2, 40}));
  EXPECT_FALSE(server_->inputMethodReportsClient());
}

TEST_F(PhaseRequests, NoReplyWithinTwoSecondsAnswersEmptyAndALateReplyChangesNothing) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = askPhase(ImePhase::dictating, route_);
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(1, route_, true)));
  advance(1999ms);
  EXPECT_FALSE(answer->has_value());
  advance(1ms);
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, "");
  EXPECT_EQ(log_->all().back(), "INPUT LINK: phase request 1 timed out");

  peer.send(phaseReply(1, "org.example.notes"));
  handled(peer);
  EXPECT_EQ(server_->lastClientSelection(), std::nullopt);
  EXPECT_FALSE(server_->inputMethodReportsClient());
  EXPECT_EQ(server_->pendingPhaseCount(), 0u);
}

TEST_F(PhaseRequests, RequestsInFlightAreAnsweredByTheirIdsInEitherOrder) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  const Uuid other = Uuid::random();
  auto first = askPhase(ImePhase::dictating, route_);
  auto second = askPhase(ImePhase::dictating, other);
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(1, route_, true)));
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(2, other, true)));
  peer.send(phaseReply(2, "second"));
  ASSERT_TRUE(runUntil([&] { return second->has_value(); }));
  EXPECT_FALSE(first->has_value());
  peer.send(phaseReply(1, "first"));
  ASSERT_TRUE(runUntil([&] { return first->has_value(); }));
  EXPECT_EQ(**first, "first");
  EXPECT_EQ(**second, "second");
}

TEST_F(PhaseRequests, TheEndOfAGenerationAnswersItsRequestsAtOnceAndIdsKeepGrowing) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = askPhase(ImePhase::dictating, route_);
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(1, route_, true)));
  peer.tell("close");
  ASSERT_TRUE(runUntil([&] { return answer->has_value(); }));
  EXPECT_EQ(**answer, "");
  EXPECT_EQ(server_->pendingPhaseCount(), 0u);
  advance(2s);  // its time-out finds nothing
  EXPECT_EQ(log_->count("INPUT LINK: phase request"), 0u);

  // Without a channel: the empty string at once, nothing sent, the phase kept for the replay,
  // whose request continues the ids.
  auto offline = askPhase(ImePhase::finalizing, route_);
  ASSERT_TRUE(offline->has_value());
  EXPECT_EQ(**offline, "");
  EXPECT_EQ(server_->desired().phase, ImePhase::finalizing);
  peer.tell("reconnect");
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(2, route_, false, ImePhase::finalizing)));
}

class Replay : public PhaseRequests {
 protected:
  // A route with marked text set while no input method is connected.
  void routeWhileDisconnected() {
    auto offline = askPhase(ImePhase::dictating, route_);
    EXPECT_EQ(**offline, "");
    server_->setMarkedText("hello", 0, 0);
  }
  // The connecting peer is attached and the replay's phase request is what it receives first.
  void replayAsksForThePhase(ScriptedPeer& peer) {
    ASSERT_TRUE(attached(1));
    EXPECT_EQ(nextReceived(peer), received(phaseRequest(1, route_, false)));
  }
};

TEST_F(Replay, AReconnectRestoresTheRouteInOrder) {
  server_->setMarkedText("hello wor", 6, 120);
  server_->setSubmitPending(true);
  server_->setInsertionContext("Dear ", " Bob", 5);
  server_->setAudioLevel(0.25f);
  auto offline = askPhase(ImePhase::dictating, route_);
  EXPECT_EQ(**offline, "");
  ScriptedPeer peer({socket_, "--reply", "org.example.notes"});
  ASSERT_TRUE(attached(1));
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetInsertionContext{"Dear ", " Bob", 5}}));
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(1, route_, false)));
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetMarkedText{"hello wor", 6, 120, std::nullopt}}));
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetSubmitPending{true}}));
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetAudioLevel{0.25f}}));
  ASSERT_TRUE(runUntilLogged("INPUT LINK: replayed desired route generation=1 bound=org.example.notes"));
  ASSERT_TRUE(runUntil([&] { return !server_->isReplaying(); }));
  // A replayed request's client is only logged.
  EXPECT_FALSE(server_->inputMethodReportsClient());

  // Idle again: a set operation goes out at once.
  server_->setAudioLevel(0.5f);
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetAudioLevel{0.5f}}));
}

TEST_F(Replay, NothingIsReplayedWithoutARoute) {
  server_->setMarkedText("hello", 0, 0);
  server_->setAudioLevel(0.25f);
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  EXPECT_FALSE(server_->isReplaying());
  server_->setSubmitPending(false);  // the first thing the input method hears
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetSubmitPending{false}}));
}

TEST_F(Replay, NewTextDuringThePhaseWaitIsSentByThatPassAndAnotherPassFollows) {
  routeWhileDisconnected();
  ScriptedPeer peer({socket_});
  replayAsksForThePhase(peer);
  server_->setMarkedText("hello", 3, 80);  // recorded, not sent: the replay sends the newest
  server_->setAudioLevel(0.75f);
  peer.send(phaseReply(1, "notes"));
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetMarkedText{"hello", 3, 80, std::nullopt}}));
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetAudioLevel{0.75f}}));
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(2, route_, false)));  // the next pass
  peer.send(phaseReply(2, "notes"));
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetMarkedText{"hello", 3, 80, std::nullopt}}));
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetAudioLevel{0.75f}}));
  ASSERT_TRUE(runUntil([&] { return !server_->isReplaying(); }));
  EXPECT_EQ(log_->count("INPUT LINK: replayed desired route generation=1 bound=notes"), 2u);
}

TEST_F(Replay, APhaseChangeDuringTheWaitSendsNoTextAndRequestsTheNewPhase) {
  routeWhileDisconnected();
  ScriptedPeer peer({socket_});
  replayAsksForThePhase(peer);
  auto finalizing = askPhase(ImePhase::finalizing, route_);  // the session's own request
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(2, route_, false, ImePhase::finalizing)));
  peer.send(phaseReply(1, "notes"));
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(3, route_, false, ImePhase::finalizing)));
  peer.send(phaseReply(2, "notes"));
  ASSERT_TRUE(runUntil([&] { return finalizing->has_value(); }));
  EXPECT_EQ(**finalizing, "notes");
  peer.send(phaseReply(3, "notes"));
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetMarkedText{"hello", 0, 0, std::nullopt}}));
  ASSERT_TRUE(runUntil([&] { return !server_->isReplaying(); }));
  EXPECT_EQ(log_->count("INPUT LINK: replayed desired route"), 1u);
}

TEST_F(Replay, ABreakDuringTheWaitEndsTheReplayAndTheNextAttachStartsAFreshOne) {
  routeWhileDisconnected();
  ScriptedPeer peer({socket_});
  replayAsksForThePhase(peer);
  peer.tell("close");
  ASSERT_TRUE(runUntil([&] { return !server_->channel(); }));
  main_.runPending();
  EXPECT_FALSE(server_->isReplaying());
  EXPECT_EQ(server_->pendingPhaseCount(), 0u);
  peer.tell("reply-phases notes");
  peer.tell("reconnect");
  EXPECT_EQ(nextReceived(peer), received(phaseRequest(2, route_, false)));
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetMarkedText{"hello", 0, 0, std::nullopt}}));
  ASSERT_TRUE(runUntilLogged("INPUT LINK: replayed desired route generation=3 bound=notes"));
  EXPECT_EQ(log_->count("INPUT LINK: replayed desired route"), 1u);
}

TEST_F(Replay, AReplayWithoutAnAnswerCarriesOnAfterTheTimeOut) {
  routeWhileDisconnected();
  ScriptedPeer peer({socket_});
  replayAsksForThePhase(peer);
  advance(2s);
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetMarkedText{"hello", 0, 0, std::nullopt}}));
  ASSERT_TRUE(runUntilLogged("INPUT LINK: replayed desired route generation=1 bound=<none>"));
  EXPECT_TRUE(log_->contains("INPUT LINK: phase request 1 timed out"));
}

}  // namespace
}  // namespace tamsel::app::bridge::testing
