// The protocol client and its audio sender against a scripted server at the other end of a
// socket pair: the test reads what the client wrote and answers as it likes.
#include "link/client/protocol_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include "link/client/local_socket.h"
#include "link/client/tests/scripted_server.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "protocol/envelope/wire.h"
#include "protocol/wire/frame_reader.h"

namespace tamsel::link {
namespace {

using protocol::ClientMessage;
using protocol::ServerMessage;

struct Harness {
  Harness() {
    auto pair = *LocalSocketConnection::pair();
    server.emplace(pair.second);
    client = ProtocolClient::make(pair.first, {{1}, {3}, protocol::ClientKind::application, "Tool", std::nullopt},
                                  nullptr,
                                  [this](const ProtocolClientError& error) {
                                    // Told under the lock: the test may return and destroy the
                                    // harness as soon as it sees the end.
                                    std::lock_guard lock(endsLock);
                                    ends.push_back(error);
                                    endsChanged.notify_all();
                                  },
                                  clock);
  }
  // The end handler runs last, after the waiters were told: wait for it before counting.
  std::size_t endsAfterClose() {
    client->close();
    std::unique_lock lock(endsLock);
    endsChanged.wait_for(lock, std::chrono::seconds(20), [&] { return !ends.empty(); });
    return ends.size();
  }
  ~Harness() { client->close(); }
  platform::ManualClock clock;
  std::optional<ScriptedServer> server;
  std::mutex endsLock;
  std::condition_variable endsChanged;
  std::vector<ProtocolClientError> ends;
  std::shared_ptr<ProtocolClient> client;
};

protocol::Status readyStatus() {
  protocol::Status status;
  status.model = protocol::ModelState{protocol::ModelState::Ready{}};
  return status;
}

TEST(ProtocolClientTest, HelloFirstAndRequestsAnsweredOutOfOrder) {
  Harness h;
  EXPECT_TRUE(h.server->message().value.is<ClientMessage::Hello>());
  h.server->welcome();
  ASSERT_TRUE(h.client->welcomeBlocking(std::nullopt));
  std::optional<ProtocolClient::Result<protocol::Status>> first, second;
  std::thread a([&] { first = h.client->status(); });
  const auto r1 = h.server->message().value.as<ClientMessage::Status>()->id;
  std::thread b([&] { second = h.client->status(); });
  const auto r2 = h.server->message().value.as<ClientMessage::Status>()->id;
  EXPECT_EQ(r1.rawValue + 1, r2.rawValue);
  auto answered = readyStatus();
  answered.dictating = true;
  h.server->send({ServerMessage::Status{{r2, answered}}});
  h.server->send({ServerMessage::Status{{r1, readyStatus()}}});
  a.join();
  b.join();
  EXPECT_FALSE((*first)->dictating);
  EXPECT_TRUE((*second)->dictating);
}

TEST(ProtocolClientTest, NoAnswerOnTheClockAndLateAnswersAreDropped) {
  Harness h;
  h.server->message();
  std::optional<ProtocolClient::Result<protocol::Status>> result;
  std::thread waiter([&] { result = h.client->status(); });
  const auto id = h.server->message().value.as<ClientMessage::Status>()->id;
  while (h.clock.pendingWakes() == 0) std::this_thread::yield();
  h.clock.advance(std::chrono::seconds(9));
  h.clock.advance(std::chrono::seconds(2));
  waiter.join();
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), ProtocolClientError::noAnswer());
  EXPECT_EQ(result->error().description(), "Tamsel did not answer");
  h.server->send({ServerMessage::Status{{id, readyStatus()}}});  // late: nobody waits, nothing breaks
  h.server->welcome();
  EXPECT_TRUE(h.client->welcomeBlocking(std::chrono::seconds(1)));
}

TEST(ProtocolClientTest, SuspendingWaitsTimeOutOnTheClockAndTakeAnswers) {
  Harness h;
  h.server->message();
  auto welcome = platform::async::spawn(platform::async::Executor::pool(), h.client->welcome(std::chrono::seconds(5)));
  auto status = platform::async::spawn(
      platform::async::Executor::pool(),
      h.client->request([](protocol::RequestID id) { return ClientMessage{ClientMessage::Status{{{id}}}}; },
                        std::chrono::seconds(10)));
  const auto id = h.server->message().value.as<ClientMessage::Status>()->id;
  while (h.clock.pendingWakes() < 2) std::this_thread::yield();
  h.clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(welcome.wait().error(), ProtocolClientError::noAnswer());
  EXPECT_FALSE(status.isFinished());
  h.server->send({ServerMessage::Status{{id, readyStatus()}}});
  auto answer = status.wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->value.is<ServerMessage::Status>());
}

TEST(ProtocolClientTest, RefusalEndsTheClientOnce) {
  Harness h;
  h.server->message();
  h.server->send({ServerMessage::Refused{{protocol::RefusalReason::notPellwick, "not ours"}}});
  auto welcome = h.client->welcomeBlocking(std::nullopt);
  ASSERT_FALSE(welcome);
  EXPECT_EQ(welcome.error().description(), "not ours");
  EXPECT_EQ(h.endsAfterClose(), 1u);  // close() after the refusal ended it adds no second end
  StreamEvent last{StreamEvent::Message{}};
  h.client->open({7}, 0, [&](const StreamEvent& event) { last = event; });
  EXPECT_TRUE(std::holds_alternative<StreamEvent::Ended>(last.value));
}

TEST(AudioSenderTest, FramesFollowTheCreditAndTheCap) {
  Harness h;
  h.server->message();
  auto sender = h.client->open({1}, 0, [](const StreamEvent&) {});
  sender->enqueue(std::vector<float>(40000, 0.5f));  // held until the welcome's credit is known
  EXPECT_EQ(sender->credit(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  h.server->welcome(160010);  // 40002 samples' worth, and 2 bytes left over
  for (std::uint64_t first : {0u, 16000u, 32000u}) {
    const auto frame = h.server->audio();
    EXPECT_EQ(frame.firstSample, first);
    EXPECT_EQ(frame.samples.size(), first == 32000 ? 8000u : 16000u);
  }
  sender->enqueue(std::vector<float>(5, 0.25f));
  EXPECT_EQ(h.server->audio().samples.size(), 2u);  // 8 bytes of credit were left: 2 samples
  h.server->send({ServerMessage::Credit{{protocol::AudioCredit{{1}, 4000, 0}}}});
  EXPECT_EQ(h.server->audio().samples.size(), 3u);
  sender->finish(ClientMessage{ClientMessage::LiveFinish{{{protocol::StreamID{1}}}}});
  EXPECT_TRUE(h.server->message().value.is<ClientMessage::LiveFinish>());
  EXPECT_EQ(sender->position(), 40005u);
  sender->enqueue({1.0f});  // finished: ignored
  EXPECT_EQ(sender->position(), 40005u);
}

TEST(AudioSenderTest, CloseReleasesABlockedWriter) {
  Harness h;
  h.server->message();
  auto sender = h.client->open({2}, 0, [](const StreamEvent&) {});
  std::optional<std::expected<void, ProtocolClientError>> result;
  std::thread writer([&] { result = sender->write(std::vector<float>(10, 0.0f)); });  // no welcome: no credit
  sender->close();
  writer.join();
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().description(), "Tamsel closed the connection (the stream closed)");
}

TEST(ProtocolClientTest, ServerEndFailsWaitersAndStreams) {
  Harness h;
  h.server->message();
  std::vector<StreamEvent> events;
  std::mutex eventsLock;
  h.client->open({3}, 0, [&](const StreamEvent& event) {
    std::lock_guard lock(eventsLock);
    events.push_back(event);
  });
  std::optional<ProtocolClient::Result<protocol::Status>> result;
  std::thread waiter([&] { result = h.client->status(); });
  h.server->message();
  h.server->stream().close();
  waiter.join();
  EXPECT_EQ(result->error(), ProtocolClientError::disconnected("Tamsel ended the connection"));
  EXPECT_EQ(h.endsAfterClose(), 1u);  // the end handler runs after the stream handlers
  std::lock_guard lock(eventsLock);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<StreamEvent::Ended>(events[0].value));
}

}  // namespace
}  // namespace tamsel::link
