// A seeded run against the scripted input method in which replies are dropped, repeated and late
// and channels break at random points, until the input method finally answers everything: every
// awaited call returns exactly once, each operation is acknowledged once, and at most one Return is
// posted per operation and revision.
#include <map>
#include <random>

#include "app/bridge/tamsel_input_client.h"
#include "app/bridge/tests/ipc_server_fixture.h"

namespace tamsel::app::bridge::testing {
namespace {

using platform::Uuid;
using platform::async::Async;
using protocol::TamselIMETerminalReplyStatus;

struct Call {
  Uuid operation;
  bool submit = false;
  int answers = 0;  // how often the awaited call returned
};

Async<void> commitAndCount(TamselInputClient* client, Call* call, Uuid route) {
  auto commit = client->beginCommitText("text", call->operation, route, call->submit, 0);
  (void)co_await commit;
  call->answers += 1;
}

class RandomTerminalRun : public IPCServerTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RandomTerminalRun, EveryCallReturnsOnceAndNothingIsResolvedOrPostedTwice) {
  startServer();
  TamselInputClient client(server_);
  ScriptedPeer peer({socket_});
  std::uint64_t connections = 1;
  ASSERT_TRUE(attached(connections));
  std::mt19937 random(GetParam());
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
  std::vector<std::unique_ptr<Call>> calls;
  // Ensures a channel: the server may have recycled it on a time-out.
  auto reconnectIfClosed = [&] {
    main_.runPending();
    if (server_->channel()) return;
    peer.tell("reconnect");
    connections += 1;
    ASSERT_TRUE(attached(connections));
  };
  const TamselIMETerminalReplyStatus replies[] = {TamselIMETerminalReplyStatus::accepted,
                                                  TamselIMETerminalReplyStatus::duplicate,
                                                  TamselIMETerminalReplyStatus::deferred};
  for (int step = 0; step < 60; ++step) {
    const int action = std::uniform_int_distribution<int>(0, 5)(random);
    if (action == 0 && calls.size() < 8) {
      auto call = std::make_unique<Call>(Call{Uuid::random(), chance(50)});
      platform::async::spawn(main_.executor(), commitAndCount(&client, call.get(), Uuid::random()));
      calls.push_back(std::move(call));
      main_.runPending();
    } else if (action == 1 && !calls.empty()) {  // a reply, sometimes twice; dropped ones never come
      const Call& call = *calls[std::uniform_int_distribution<std::size_t>(0, calls.size() - 1)(random)];
      const auto status = replies[std::uniform_int_distribution<int>(0, 2)(random)];
      peer.send({InputToTamsel::TerminalReply{call.operation, status}});
      if (chance(30)) peer.send({InputToTamsel::TerminalReply{call.operation, status}});
      handled(peer);
    } else if (action == 2) {  // the channel breaks
      peer.tell("close");
      ASSERT_TRUE(runUntil([&] { return !server_->channel(); }));
    } else if (action == 3) {  // time passes: late acknowledgements recycle the channel
      const std::size_t recycled = log_->count("INPUT LINK: terminal operation id=") + log_->count("INPUT LINK: route completion id=");
      advance(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 2500)(random)));
      if (log_->count("INPUT LINK: terminal operation id=") + log_->count("INPUT LINK: route completion id=") > recycled) {
        ASSERT_TRUE(runUntil([&] { return !server_->channel(); }));
      }
    } else if (action == 4 && !calls.empty()) {  // the input method asks for a Return, maybe twice
      const Call& call = *calls[std::uniform_int_distribution<std::size_t>(0, calls.size() - 1)(random)];
      peer.send({InputToTamsel::RouteReturnRequest{call.operation, 0}});
      if (chance(50)) peer.send({InputToTamsel::RouteReturnRequest{call.operation, 0}});
      handled(peer);
    } else if (action == 5 && !calls.empty()) {  // a completion reply for a random revision
      const Call& call = *calls[std::uniform_int_distribution<std::size_t>(0, calls.size() - 1)(random)];
      peer.send({InputToTamsel::RouteCompletionReply{call.operation, std::uniform_int_distribution<std::uint64_t>(0, 1)(random),
                                                     protocol::TamselIMERouteCompletionReplyStatus::accepted}});
      handled(peer);
    }
    reconnectIfClosed();
  }
  // At last the input method answers every operation.
  for (int round = 0; round < 5; ++round) {
    reconnectIfClosed();
    for (const auto& call : calls) {
      if (call->answers == 0) peer.send({InputToTamsel::TerminalReply{call->operation, TamselIMETerminalReplyStatus::accepted}});
    }
    handled(peer);
    main_.runPending();
    if (std::all_of(calls.begin(), calls.end(), [](const auto& call) { return call->answers > 0; })) break;
  }
  for (const auto& call : calls) {
    SCOPED_TRACE(call->operation.uuidString());
    EXPECT_EQ(call->answers, 1);
    EXPECT_EQ(log_->count("INPUT LINK: terminal operation=commitText id=" + call->operation.uuidString() + " ack="), 1u);
    EXPECT_LE(std::count(delegate_->calls.begin(), delegate_->calls.end(),
                         "routeReturnAuthorized " + call->operation.uuidString()),
              call->submit ? 1 : 0);
  }
  EXPECT_EQ(server_->pendingPhaseCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomTerminalRun, ::testing::Range(1u, 9u));

}  // namespace
}  // namespace tamsel::app::bridge::testing
