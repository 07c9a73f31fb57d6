// Terminal operations, their reconciliation across reconnects, route completions and route-bound
// Return requests, checked on the frames the scripted input method receives and answers.
#include <csignal>

#include "app/bridge/tamsel_input_client.h"
#include "app/bridge/tests/ipc_server_fixture.h"

namespace tamsel::app::bridge::testing {
namespace {

using platform::Uuid;
using platform::async::Async;
using protocol::TamselIMERouteCompletionReplyStatus;
using protocol::TamselIMERouteReturnReplyStatus;
using protocol::TamselIMETerminalReplyStatus;

Uuid id(const char* text) { return *Uuid::parse(text); }

InputToTamsel terminalReply(const Uuid& operation, TamselIMETerminalReplyStatus status) {
  return {InputToTamsel::TerminalReply{operation, status}};
}
InputToTamsel completionReply(const Uuid& operation, std::uint64_t revision, TamselIMERouteCompletionReplyStatus status) {
  return {InputToTamsel::RouteCompletionReply{operation, revision, status}};
}
TamselToInput commitText(const Uuid& operation, const Uuid& route, bool submit) {
  return {TamselToInput::CommitText{operation, route, "Hello there.", submit, 0}};
}
TamselToInput resolveSubmit(const Uuid& operation, const Uuid& route, std::uint64_t revision, bool submit) {
  return {TamselToInput::ResolveSubmit{operation, route, revision, submit}};
}

class TerminalOperations : public IPCServerTest {
 protected:
  void SetUp() override {
    journal_ = std::make_shared<DeliveryJournal>(journalFolder_.path());
    startServer();
    client_.emplace(server_);
  }

  // Runs one awaited call of a session as a task; its answer lands in the returned value.
  template <class T>
  std::shared_ptr<std::optional<T>> call(Async<T> body) {
    auto answer = std::make_shared<std::optional<T>>();
    platform::async::spawn(main_.executor(), store<T>(std::move(body), answer));
    main_.runPending();
    return answer;
  }
  template <class T>
  static Async<void> store(Async<T> body, std::shared_ptr<std::optional<T>> answer) {
    *answer = co_await body;
  }
  std::shared_ptr<std::optional<bool>> commit(const Uuid& operation, const Uuid& route, bool submit) {
    return call(client_->beginCommitText("Hello there.", operation, route, submit, 0));
  }
  // A commit the peer has received.
  std::shared_ptr<std::optional<bool>> sentCommit(ScriptedPeer& peer, const Uuid& operation, const Uuid& route,
                                                  bool submit) {
    auto answer = commit(operation, route, submit);
    EXPECT_EQ(nextReceived(peer), received(commitText(operation, route, submit)));
    return answer;
  }
  // first_ on route_, submitting, accepted: its route completion (revision 0) has gone out.
  std::shared_ptr<std::optional<bool>> acceptedSubmittingCommit(ScriptedPeer& peer) {
    auto answer = sentCommit(peer, first_, route_, true);
    peer.send(terminalReply(first_, TamselIMETerminalReplyStatus::accepted));
    EXPECT_EQ(nextReceived(peer), received(resolveSubmit(first_, route_, 0, true)));
    return answer;
  }
  // The peer's channel breaks and it connects again.
  void breakAndReconnect(ScriptedPeer& peer) {
    peer.tell("close");
    ASSERT_TRUE(runUntil([&] { return !server_->channel(); }));
    peer.tell("reconnect");
  }
  bool answered(const std::shared_ptr<std::optional<bool>>& answer) {
    return runUntil([&] { return answer->has_value(); });
  }
  std::optional<TamselInputClient> client_;
  platform::testing::TempFolder journalFolder_{"journal"};
  const Uuid route_ = id("7A000000-0000-4000-8000-000000000001");
  const Uuid first_ = id("10000000-0000-4000-8000-000000000001");
  const Uuid second_ = id("20000000-0000-4000-8000-000000000002");
};

// One row per answer of the input method: what the caller gets, and what is logged.
TEST_F(TerminalOperations, TheCallerIsToldWhatTheInputMethodAnswered) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  struct Case {
    std::vector<TamselIMETerminalReplyStatus> replies;
    bool result;
    std::string ack;
  };
  for (const Case& c : {
           Case{{TamselIMETerminalReplyStatus::accepted}, true, "accepted"},
           Case{{TamselIMETerminalReplyStatus::duplicate}, true, "accepted"},
           Case{{TamselIMETerminalReplyStatus::rejected}, false, "rejected"},
           Case{{TamselIMETerminalReplyStatus::deferred, TamselIMETerminalReplyStatus::accepted}, true, "accepted"},
       }) {
    const Uuid operation = Uuid::random();
    SCOPED_TRACE(c.ack + " after " + std::to_string(c.replies.size()) + " replies");
    delegate_->calls.clear();
    ASSERT_TRUE(journal_->write(route_, "Editor", "Hello there."));
    auto answer = commit(operation, route_, false);
    EXPECT_EQ(nextReceived(peer), received(commitText(operation, route_, false)));
    for (auto status : c.replies) peer.send(terminalReply(operation, status));
    ASSERT_TRUE(answered(answer));
    EXPECT_EQ(**answer, c.result);
    const std::string ack = "INPUT LINK: terminal operation=commitText id=" + operation.uuidString() + " ack=" + c.ack;
    EXPECT_TRUE(log_->contains(ack));
    // A commit in the field leaves the journal, logged before anything else is said of it; one
    // the input method refused stays there for the session to keep.
    EXPECT_EQ(journal_->read().empty(), c.result);
    const auto all = log_->all();
    const auto out = std::ranges::find(all, "INPUT LINK: commit id=" + operation.uuidString() + " in the field: out of the journal");
    EXPECT_EQ(out != all.end(), c.result);
    if (out != all.end()) {
      EXPECT_LT(out - all.begin(), std::ranges::find(all, ack) - all.begin());
    }
    const std::string uncertain = "INPUT LINK: terminal operation=commitText id=" + operation.uuidString() +
                                  " outcome=uncertain reason=IME rejected terminal operation; will not replay";
    EXPECT_EQ(log_->contains(uncertain), !c.result);
    EXPECT_EQ(delegate_->calls, c.result ? std::vector<std::string>{}
                                         : std::vector<std::string>{"terminalUncertain " + operation.uuidString()});
    EXPECT_EQ(log_->contains("INPUT LINK: terminal operation id=" + operation.uuidString() +
                             " deferred until exact target resumes"),
              c.replies.size() == 2);
    // An accepted commit stays for its route completion; a rejected one is gone.
    EXPECT_EQ(server_->pendingTerminal().contains(operation), c.result);
  }
}

TEST_F(TerminalOperations, StopAndClearSendStopDictatingRegisteredAsClearMarkedText) {
  server_->setMarkedText("hel", 0, 0);
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  for (bool viaClear : {false, true}) {
    auto answer = call(viaClear ? client_->clearMarkedText(route_) : client_->stopDictating(route_));
    const std::string line = nextReceived(peer);
    ASSERT_TRUE(line.starts_with("input {\"stopDictating\"")) << line;
    ASSERT_EQ(server_->pendingTerminal().size(), 1u);
    const Uuid operation = server_->pendingTerminal().begin()->first;
    EXPECT_EQ(line, received({TamselToInput::StopDictating{operation, route_}}));
    peer.send(terminalReply(operation, TamselIMETerminalReplyStatus::accepted));
    ASSERT_TRUE(answered(answer));
    EXPECT_TRUE(**answer);
    EXPECT_TRUE(log_->contains("INPUT LINK: terminal operation=clearMarkedText id=" + operation.uuidString() +
                               " ack=accepted"));
    EXPECT_TRUE(server_->pendingTerminal().empty());  // only commits stay
  }
  // The terminal operation emptied the desired presentation: nothing is replayed.
  EXPECT_EQ(server_->desired(), TamselIPCServer::DesiredPresentation{});
}

// With no input method, or once the last one has ended, no field can take a commit: it is refused at
// once (the session keeps its text), never "ack=accepted", and no input method gets it later.
TEST_F(TerminalOperations, WithNoInputMethodACommitIsRefusedAtOnce) {
  auto answer = commit(first_, route_, false);
  ASSERT_TRUE(answered(answer));
  EXPECT_FALSE(**answer);
  EXPECT_TRUE(log_->contains("INPUT LINK: terminal operation=commitText id=" + first_.uuidString() +
                             " refused: no Tamsel Input is connected"));
  EXPECT_EQ(log_->count("ack="), 0u);
  EXPECT_TRUE(server_->pendingTerminal().empty());
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto sent = sentCommit(peer, second_, route_, false);  // the refused commit was not sent on the attach
  peer.send(terminalReply(second_, TamselIMETerminalReplyStatus::accepted));
  ASSERT_TRUE(answered(sent));
  EXPECT_TRUE(**sent);
}

// The input method ends (killed) with a commit sent and unanswered, a route completion waiting and a
// clear not yet answered: each is refused as soon as its process has ended, with no reconnect and
// no time-out; a commit begun afterwards is refused at once.
TEST_F(TerminalOperations, WhatWaitsOnAnInputMethodThatEndedIsRefusedAtOnce) {
  std::optional<ScriptedPeer> peer(std::in_place, std::vector<std::string>{socket_});
  ASSERT_TRUE(attached(1));
  auto completed = acceptedSubmittingCommit(*peer);
  ASSERT_TRUE(answered(completed));
  auto completion = call(client_->resolveSubmit(first_, route_, true));
  auto unanswered = sentCommit(*peer, second_, route_, false);
  const auto pid = peer->pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  peer.reset();
  ASSERT_TRUE(answered(unanswered));
  EXPECT_FALSE(**unanswered);
  ASSERT_TRUE(answered(completion));
  EXPECT_FALSE(**completion);
  EXPECT_TRUE(log_->contains("INPUT LINK: Tamsel Input pid=" + std::to_string(pid) + " has ended; 2 terminal operation(s) waiting on it refused"));
  EXPECT_TRUE(log_->contains("INPUT LINK: commit id=" + second_.uuidString() + " refused: Tamsel Input ended before a field took it"));
  EXPECT_FALSE(log_->contains("INPUT LINK: terminal operation=commitText id=" + second_.uuidString() + " ack=accepted"));
  EXPECT_TRUE(server_->pendingTerminal().empty());
  EXPECT_TRUE(server_->inputMethodGone());
  auto later = commit(Uuid::random(), route_, false);
  ASSERT_TRUE(answered(later));
  EXPECT_FALSE(**later);
}

// A commit that waits for a live input method which dropped its channel before it was sent is taken
// back: its caller is answered false and the returning input method never gets it. Once sent it may
// be in the field: it stays.
TEST_F(TerminalOperations, OnlyACommitNeverSentIsWithdrawnAndItIsNeverSentLater) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  peer.tell("close");
  ASSERT_TRUE(runUntil([&] { return !server_->channel(); }));
  auto answer = commit(first_, route_, false);
  EXPECT_FALSE(answer->has_value());  // its process lives: it waits for the reconnect
  auto withdrawn = call(client_->withdrawUnsentCommit(first_));
  ASSERT_TRUE(answered(withdrawn));
  EXPECT_TRUE(**withdrawn);
  ASSERT_TRUE(answered(answer));
  EXPECT_FALSE(**answer);
  EXPECT_FALSE(server_->pendingTerminal().contains(first_));

  peer.tell("reconnect");
  ASSERT_TRUE(attached(2));
  auto sent = sentCommit(peer, second_, route_, false);
  withdrawn = call(client_->withdrawUnsentCommit(second_));
  ASSERT_TRUE(answered(withdrawn));
  EXPECT_FALSE(**withdrawn);
  EXPECT_FALSE(sent->has_value());
  peer.send(terminalReply(second_, TamselIMETerminalReplyStatus::accepted));
  ASSERT_TRUE(answered(sent));
  EXPECT_TRUE(**sent);
  // The withdrawn commit was not sent on the reconnect: the second was the first line the peer got.
  EXPECT_EQ(log_->count("INPUT LINK: commit id=" + first_.uuidString() + " withdrawn"), 1u);
}

TEST_F(TerminalOperations, ADeferredOperationIsSentAgainOnTheNextGenerationAndNeverTimesOut) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = sentCommit(peer, first_, route_, false);
  peer.send(terminalReply(first_, TamselIMETerminalReplyStatus::deferred));
  handled(peer);
  advance(5s);  // deferred: no acknowledgement time-out
  EXPECT_EQ(log_->count("INPUT LINK: terminal operation id=" + first_.uuidString() + " acknowledgement"), 0u);
  ASSERT_TRUE(server_->channel());
  breakAndReconnect(peer);
  EXPECT_EQ(nextReceived(peer), received(commitText(first_, route_, false)));
  EXPECT_FALSE(answer->has_value());
  peer.send(terminalReply(first_, TamselIMETerminalReplyStatus::accepted));
  ASSERT_TRUE(answered(answer));
  EXPECT_TRUE(**answer);
}

TEST_F(TerminalOperations, ALateAcknowledgementRecyclesTheChannelAndTheOperationIsSentAgain) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = sentCommit(peer, first_, route_, false);
  advance(1999ms);
  EXPECT_TRUE(server_->channel());
  advance(1ms);
  EXPECT_TRUE(log_->contains("INPUT LINK: terminal operation id=" + first_.uuidString() +
                             " acknowledgement timed out; recycling generation without resolving"));
  EXPECT_EQ(peer.nextStartingWith("closed"), "closed");
  peer.tell("reconnect");
  EXPECT_EQ(nextReceived(peer), received(commitText(first_, route_, false)));
  peer.send(terminalReply(first_, TamselIMETerminalReplyStatus::accepted));
  ASSERT_TRUE(answered(answer));
  EXPECT_TRUE(**answer);
}

// The server goes while a commit waits for its reply: the commit is answered (rejected), the socket
// file is gone and the input method's channel is closed.
TEST_F(TerminalOperations, TheServersEndAnswersAWaitingCommitAndStopsListening) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = sentCommit(peer, first_, route_, false);
  client_.reset();
  server_.reset();
  ASSERT_TRUE(answered(answer));
  EXPECT_FALSE(**answer);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_)));
  EXPECT_EQ(peer.nextStartingWith("closed"), "closed");
}

// Operations whose start was posted while the server lived first run after its end (a session's
// step queued on its executor, or a stop that gave up waiting for it): each is answered as the
// server's end answers what waits on it, and none touches the gone server (the sanitizer lane
// reports a use after free otherwise).
TEST_F(TerminalOperations, OperationsThatFirstRunAfterTheServersEndAreAnsweredAsItsEndAnswers) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  struct Row {
    const char* name;
    Async<bool> operation;
  };
  std::vector<Row> rows;
  rows.push_back({"commit", client_->beginCommitText("Hello there.", first_, route_, false, 0)});
  rows.push_back({"resolve", client_->resolveSubmit(first_, route_, true)});
  rows.push_back({"clear", client_->clearMarkedText(route_)});
  rows.push_back({"stop", client_->stopDictating(route_)});
  rows.push_back({"abandon", client_->abandonRoute(route_)});
  // Posted to the main actor, which does not run them before the server has gone.
  std::vector<std::shared_ptr<std::optional<bool>>> answers;
  for (auto& row : rows) {
    answers.push_back(std::make_shared<std::optional<bool>>());
    platform::async::spawn(main_.executor(), store<bool>(std::move(row.operation), answers.back()));
  }
  auto phase = std::make_shared<std::optional<std::string>>();
  platform::async::spawn(main_.executor(), store<std::string>(client_->setPhase(common::ImePhase::dictating, route_), phase));
  platform::async::spawn(main_.executor(), client_->setMarkedText({"hello", 0}, 0));
  platform::async::spawn(main_.executor(), client_->upgradeSubmit(first_, route_));
  server_.reset();
  main_.runPending();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(answered(answers[i])) << rows[i].name;
    EXPECT_FALSE(**answers[i]) << rows[i].name;
  }
  ASSERT_TRUE(runUntil([&] { return phase->has_value(); }));
  EXPECT_EQ(**phase, "");
  EXPECT_EQ(peer.nextStartingWith("closed"), "closed");
}

TEST_F(TerminalOperations, AnOldGenerationsTimerDoesNothing) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = sentCommit(peer, first_, route_, false);
  advance(1500ms);
  peer.tell("reconnect");  // the channel is replaced; the commit goes out on the new one
  ASSERT_TRUE(attached(2));
  EXPECT_EQ(nextReceived(peer), received(commitText(first_, route_, false)));
  advance(600ms);  // the first send's timer runs out: another generation now
  EXPECT_EQ(log_->count("INPUT LINK: terminal operation id="), 0u);
  EXPECT_EQ(server_->connectionGeneration(), 2u);
  EXPECT_TRUE(server_->channel());
  peer.send(terminalReply(first_, TamselIMETerminalReplyStatus::accepted));
  ASSERT_TRUE(answered(answer));
}

TEST_F(TerminalOperations, AnAmbiguousAbandonIsRefusedWithoutSendingAnything) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto one = commit(first_, route_, false);
  auto two = commit(second_, route_, false);
  EXPECT_EQ(nextReceived(peer), received(commitText(first_, route_, false)));
  EXPECT_EQ(nextReceived(peer), received(commitText(second_, route_, false)));
  auto abandon = call(client_->abandonRoute(route_));
  ASSERT_TRUE(answered(abandon));
  EXPECT_FALSE(**abandon);
  EXPECT_TRUE(log_->contains("INPUT LINK: refusing ambiguous abandon route=" + route_.uuidString() + " pendingCommits=2"));
  EXPECT_EQ(server_->pendingTerminal().size(), 2u);
  server_->setAudioLevel(0.5f);  // the next frame the input method sees
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetAudioLevel{0.5f}}));
  // Both commits are still open: the input method's answers reach their callers.
  peer.send(terminalReply(first_, TamselIMETerminalReplyStatus::accepted));
  peer.send(terminalReply(second_, TamselIMETerminalReplyStatus::rejected));
  ASSERT_TRUE(answered(one));
  ASSERT_TRUE(answered(two));
  EXPECT_TRUE(**one);
  EXPECT_FALSE(**two);
}

// The superseded decision an abandon names for the route's one open commit.
TEST_F(TerminalOperations, AnAbandonNamesTheDecisionItSupersedes) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  struct Case {
    bool submit;
    bool accepted;
    std::optional<std::uint64_t> revision;
  };
  for (const Case& c : {Case{false, false, std::nullopt}, Case{true, false, std::nullopt}, Case{false, true, std::nullopt},
                        Case{true, true, 0}}) {
    SCOPED_TRACE(std::to_string(c.submit) + std::to_string(c.accepted));
    const Uuid operation = Uuid::random();
    const Uuid route = Uuid::random();
    auto answer = commit(operation, route, c.submit);
    EXPECT_EQ(nextReceived(peer), received(commitText(operation, route, c.submit)));
    if (c.accepted) {
      peer.send(terminalReply(operation, TamselIMETerminalReplyStatus::accepted));
      ASSERT_TRUE(answered(answer));
      if (c.submit) {
        EXPECT_EQ(nextReceived(peer), received(resolveSubmit(operation, route, 0, true)));
      }
    }
    auto abandon = call(client_->abandonRoute(route));
    const std::string line = nextReceived(peer);
    ASSERT_TRUE(line.starts_with("input {\"abandonRoute\"")) << line;
    const auto& pending = server_->pendingTerminal();
    auto found = std::find_if(pending.begin(), pending.end(), [&](const auto& entry) {
      return entry.second.operation == protocol::TamselIMETerminalOperation::abandonRoute;
    });
    ASSERT_NE(found, pending.end());
    EXPECT_EQ(line, received({TamselToInput::AbandonRoute{found->first, route,
                                                          protocol::TamselIMESupersededDecision{operation, c.revision}}}));
    // Accepted, it retires the commit, whose caller (if still waiting) hears false.
    const Uuid abandonID = found->first;
    peer.send(terminalReply(abandonID, TamselIMETerminalReplyStatus::accepted));
    ASSERT_TRUE(answered(abandon));
    EXPECT_TRUE(**abandon);
    ASSERT_TRUE(answered(answer));
    EXPECT_EQ(**answer, c.accepted);
    EXPECT_TRUE(log_->contains("INPUT LINK: IME-proven abandon retired commit id=" + operation.uuidString() +
                               " revision=" + (c.revision ? std::to_string(*c.revision) : "none")));
    EXPECT_TRUE(server_->pendingTerminal().empty());
  }
}

TEST_F(TerminalOperations, AReconnectRestoresOperationsInThePlannersOrderThenTheirCompletions) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  // An accepted submitting commit on one route (its completion goes out), then an abandon of that
  // route and a commit of another route, neither answered.
  auto accepted = sentCommit(peer, second_, route_, true);
  peer.send(terminalReply(second_, TamselIMETerminalReplyStatus::accepted));
  EXPECT_EQ(nextReceived(peer), received(resolveSubmit(second_, route_, 0, true)));
  const Uuid otherRoute = Uuid::random();
  auto abandon = call(client_->abandonRoute(route_));
  ASSERT_TRUE(nextReceived(peer).starts_with("input {\"abandonRoute\""));
  auto open = sentCommit(peer, first_, otherRoute, false);
  Uuid abandonID;
  for (const auto& [operation, record] : server_->pendingTerminal()) {
    if (record.operation == protocol::TamselIMETerminalOperation::abandonRoute) abandonID = operation;
  }
  const TamselToInput abandonMessage = server_->pendingTerminal().at(abandonID).baseMessage;

  breakAndReconnect(peer);
  // The commit the abandon depends on is repeated (it was accepted) before the abandon, the others
  // are sent again, then the open completion follows.
  // The walk goes by id text; meeting the abandon, it puts the commit it supersedes first.
  std::vector<std::string> expected;
  if (abandonID.uuidString() < first_.uuidString()) {
    expected = {received(commitText(second_, route_, true)), received(abandonMessage),
                received(commitText(first_, otherRoute, false))};
  } else {
    expected = {received(commitText(first_, otherRoute, false)), received(commitText(second_, route_, true)),
                received(abandonMessage)};
  }
  expected.push_back(received(resolveSubmit(second_, route_, 0, true)));
  for (const auto& line : expected) EXPECT_EQ(nextReceived(peer), line);
  EXPECT_TRUE(log_->contains("INPUT LINK: replayed accepted commit dependency id=" + second_.uuidString() +
                             " before correlated abandon generation=3"));
  // The restored operations are answered as any others.
  peer.send(terminalReply(abandonID, TamselIMETerminalReplyStatus::accepted));
  peer.send(terminalReply(first_, TamselIMETerminalReplyStatus::accepted));
  ASSERT_TRUE(answered(abandon));
  ASSERT_TRUE(answered(open));
  EXPECT_TRUE(**abandon);
  EXPECT_TRUE(**open);
}

TEST_F(TerminalOperations, ASubmittingCommitCompletesItsRouteWithRevisionZero) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = acceptedSubmittingCommit(peer);
  ASSERT_TRUE(answered(answer));
  auto resolved = call(client_->resolveSubmit(first_, route_, true));
  EXPECT_FALSE(resolved->has_value());
  peer.send(completionReply(first_, 0, TamselIMERouteCompletionReplyStatus::duplicate));
  ASSERT_TRUE(answered(resolved));
  EXPECT_TRUE(**resolved);
  EXPECT_TRUE(server_->pendingTerminal().empty());
}

TEST_F(TerminalOperations, AnAcceptedCompletionBeforeResolveSubmitIsKeptAndConsumedWithoutASend) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = acceptedSubmittingCommit(peer);
  peer.send(completionReply(first_, 0, TamselIMERouteCompletionReplyStatus::accepted));
  handled(peer);
  auto resolved = call(client_->resolveSubmit(first_, route_, true));
  ASSERT_TRUE(answered(resolved));
  EXPECT_TRUE(**resolved);
  EXPECT_TRUE(server_->pendingTerminal().empty());
  server_->setAudioLevel(0.5f);  // nothing was sent in between
  EXPECT_EQ(nextReceived(peer), received({TamselToInput::SetAudioLevel{0.5f}}));
}

TEST_F(TerminalOperations, ALateSubmitRaisesTheRevisionAndAnOlderReplyIsStale) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = sentCommit(peer, first_, route_, false);
  peer.send(terminalReply(first_, TamselIMETerminalReplyStatus::accepted));
  ASSERT_TRUE(answered(answer));
  EXPECT_TRUE(log_->all().back().find("route completion") == std::string::npos);  // not known yet: nothing sent
  auto resolved = call(client_->resolveSubmit(first_, route_, false));
  EXPECT_EQ(nextReceived(peer), received(resolveSubmit(first_, route_, 0, false)));
  platform::async::spawn(main_.executor(), client_->upgradeSubmit(first_, route_));
  EXPECT_EQ(nextReceived(peer), received(resolveSubmit(first_, route_, 1, true)));
  peer.send(completionReply(first_, 0, TamselIMERouteCompletionReplyStatus::accepted));
  handled(peer);
  EXPECT_TRUE(log_->contains("INPUT LINK: ignoring stale route completion id=" + first_.uuidString() +
                             " replyRevision=0 currentRevision=1"));
  EXPECT_FALSE(resolved->has_value());
  peer.send(completionReply(first_, 1, TamselIMERouteCompletionReplyStatus::accepted));
  ASSERT_TRUE(answered(resolved));
  EXPECT_TRUE(**resolved);
}

TEST_F(TerminalOperations, ACompletionTimesOutUnlessDeferred) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = acceptedSubmittingCommit(peer);
  peer.send(completionReply(first_, 0, TamselIMERouteCompletionReplyStatus::deferred));
  handled(peer);
  EXPECT_TRUE(log_->contains("INPUT LINK: route completion id=" + first_.uuidString() +
                             " deferred until exact attachment resumes"));
  advance(5s);
  EXPECT_TRUE(server_->channel());
  // After a reconnect it is sent again; unanswered, it times out and recycles the channel.
  breakAndReconnect(peer);
  EXPECT_EQ(nextReceived(peer), received(resolveSubmit(first_, route_, 0, true)));
  advance(2s);
  EXPECT_TRUE(log_->contains("INPUT LINK: route completion id=" + first_.uuidString() +
                             " acknowledgement timed out; recycling generation without resolving"));
  EXPECT_EQ(peer.nextStartingWith("closed"), "closed");
}

TEST_F(TerminalOperations, ARouteReturnIsAuthorisedOncePerRevision) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  const Uuid quiet = Uuid::random();
  auto plain = commit(quiet, Uuid::random(), false);
  EXPECT_TRUE(nextReceived(peer).starts_with("input {\"commitText\""));
  peer.send(terminalReply(quiet, TamselIMETerminalReplyStatus::accepted));
  auto answer = acceptedSubmittingCommit(peer);
  struct Case {
    Uuid operation;
    std::uint64_t revision;
    TamselIMERouteReturnReplyStatus status;
    std::size_t posted;  // Returns posted so far
  };
  for (const Case& c : {
           Case{first_, 1, TamselIMERouteReturnReplyStatus::rejected, 0},  // another revision
           Case{quiet, 0, TamselIMERouteReturnReplyStatus::rejected, 0},   // decided not to submit
           Case{second_, 0, TamselIMERouteReturnReplyStatus::rejected, 0}, // unknown operation
           Case{first_, 0, TamselIMERouteReturnReplyStatus::accepted, 1},
           Case{first_, 0, TamselIMERouteReturnReplyStatus::duplicate, 1},  // not asked again
       }) {
    peer.send({InputToTamsel::RouteReturnRequest{c.operation, c.revision}});
    EXPECT_EQ(nextReceived(peer), received({TamselToInput::RouteReturnReply{c.operation, c.revision, c.status}}));
    EXPECT_EQ(std::count(delegate_->calls.begin(), delegate_->calls.end(), "routeReturnAuthorized " + first_.uuidString()),
              static_cast<std::ptrdiff_t>(c.posted));
  }
}

// No caller waits forever where a second call takes the place of a first: the first is answered.
TEST_F(TerminalOperations, ASecondCallForTheSameOperationAnswersTheFirst) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  peer.tell("close");
  ASSERT_TRUE(runUntil([&] { return !server_->channel(); }));
  auto earlier = commit(first_, route_, false);  // its input method lives, between channels: it waits
  auto later = commit(first_, route_, false);
  ASSERT_TRUE(answered(earlier));
  EXPECT_FALSE(**earlier);
  EXPECT_TRUE(log_->contains("INPUT LINK: terminal operation=commitText id=" + first_.uuidString() + " ack=rejected"));
  peer.tell("reconnect");
  ASSERT_TRUE(attached(2));
  EXPECT_EQ(nextReceived(peer), received(commitText(first_, route_, false)));
  peer.send(terminalReply(first_, TamselIMETerminalReplyStatus::accepted));
  ASSERT_TRUE(answered(later));
  EXPECT_TRUE(**later);

  auto waiting = call(client_->resolveSubmit(first_, route_, false));
  EXPECT_EQ(nextReceived(peer), received(resolveSubmit(first_, route_, 0, false)));
  auto again = call(client_->resolveSubmit(first_, route_, false));
  ASSERT_TRUE(answered(waiting));
  EXPECT_FALSE(**waiting);
  peer.send(completionReply(first_, 0, TamselIMERouteCompletionReplyStatus::accepted));
  ASSERT_TRUE(answered(again));
  EXPECT_TRUE(**again);
  // Another route's or an unknown operation's decision is refused at once.
  auto unknown = call(client_->resolveSubmit(second_, route_, true));
  ASSERT_TRUE(answered(unknown));
  EXPECT_FALSE(**unknown);
}

// A Return posted while its reply could not go out: the repeated request after reconnecting hears
// "duplicate", and no second Return is posted.
TEST_F(TerminalOperations, AnAuthorisedReturnIsNotPostedAgainAfterAReconnect) {
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  auto answer = acceptedSubmittingCommit(peer);
  peer.tell("close");
  ASSERT_TRUE(runUntil([&] { return !server_->channel(); }));
  server_->handleRouteReturnRequest(first_, 0, server_->channelGeneration());  // read before the break
  peer.tell("reconnect");
  EXPECT_EQ(nextReceived(peer), received(resolveSubmit(first_, route_, 0, true)));
  peer.send({InputToTamsel::RouteReturnRequest{first_, 0}});
  EXPECT_EQ(nextReceived(peer),
            received({TamselToInput::RouteReturnReply{first_, 0, TamselIMERouteReturnReplyStatus::duplicate}}));
  EXPECT_EQ(delegate_->calls,
            (std::vector<std::string>{"disconnected", "routeReturnAuthorized " + first_.uuidString()}));
}

}  // namespace
}  // namespace tamsel::app::bridge::testing
