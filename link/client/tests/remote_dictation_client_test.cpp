// The remote dictation client against a scripted server at the other end of a socket pair, on a
// manual clock: readiness and its failures, the progress lines, restart, finish and the end.
#include "link/client/remote_dictation_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <condition_variable>

#include "link/client/tests/scripted_server.h"
#include "platform/async/task.h"

namespace tamsel::link {
namespace {

namespace async = platform::async;
using namespace std::chrono_literals;

// What the three callbacks were told.
struct Told {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> transcripts;
  std::vector<std::string> statuses;
  int done = 0;

  template <class F>
  bool waitFor(F ready) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 20s, ready);
  }
  bool statusCount(std::size_t count) {
    return waitFor([&] { return statuses.size() >= count; });
  }
  std::string status(std::size_t index) {
    std::lock_guard guard(lock);
    return index < statuses.size() ? statuses[index] : "";
  }
};

struct ClientTest : ::testing::Test {
  ClientTest() {
    auto pair = *LocalSocketConnection::pair();
    server.emplace(pair.second);
    client = RemoteDictationClient::make({.open = [stream = pair.first]()
                                              -> std::expected<std::shared_ptr<protocol::ByteStream>, RemoteDictationError> {
                                            return stream;
                                          },
                                          .deviceName = "Phone",
                                          .kind = protocol::ClientKind::device,
                                          .language = "en",
                                          .answerTimeout = 5s,
                                          .clock = clock});
  }
  ~ClientTest() override {
    client->close();
    told.waitFor([&] { return told.done > 0; });
    if (started) started->wait();
  }

  void start() {
    started = async::spawn(async::Executor::pool(), client->start(
        [this](const std::string& text) {
          std::lock_guard guard(told.lock);
          told.transcripts.push_back(text);
          told.changed.notify_all();
        },
        [this](const std::string& line) {
          std::lock_guard guard(told.lock);
          told.statuses.push_back(line);
          told.changed.notify_all();
        },
        [this] {
          std::lock_guard guard(told.lock);
          ++told.done;
          told.changed.notify_all();
        }));
  }
  // The hello, then the live stream's start; gives the stream's id.
  protocol::StreamID handshake() {
    auto hello = server->message();
    const auto* said = hello.value.as<ClientMessage::Hello>();
    EXPECT_TRUE(said);
    if (said) {
      EXPECT_EQ(said->hello.name, "Phone");
      EXPECT_EQ(said->hello.kind, protocol::ClientKind::device);
    }
    return liveStart();
  }
  protocol::StreamID liveStart() {
    auto message = server->message();
    const auto* start = message.value.as<ClientMessage::LiveStart>();
    EXPECT_TRUE(start);
    if (!start) return {};
    EXPECT_EQ(start->start.language, protocol::Language{"en"});
    return start->start.stream;
  }
  // One progress report, taken in before the test moves the clock on: a transcript after it is the
  // sign (the reader handles messages in order).
  void progress(protocol::StreamID stream, std::uint64_t decode, std::uint64_t revision) {
    const std::size_t before = transcripts();
    server->send({ServerMessage::LiveProgress{{{stream, decode, decode * 1600, revision}}}});
    server->send({ServerMessage::LiveTranscript{{{stream, revision, "text", false, std::nullopt}}}});
    ASSERT_TRUE(told.waitFor([&] { return told.transcripts.size() == before + 1; }));
  }
  std::size_t transcripts() {
    std::lock_guard guard(told.lock);
    return told.transcripts.size();
  }

  platform::ManualClock clock;
  std::optional<ScriptedServer> server;
  std::shared_ptr<RemoteDictationClient> client;
  std::optional<async::Task<std::expected<void, RemoteDictationError>>> started;
  Told told;
};

TEST_F(ClientTest, WithoutLiveReadyStartFailsAfterTheAnswerTimeAndEndsOnce) {
  start();
  handshake();
  server->welcome();
  while (clock.pendingWakes() < 1) std::this_thread::yield();
  clock.advance(4900ms);
  EXPECT_FALSE(started->isFinished());
  clock.advance(100ms);
  EXPECT_EQ(started->wait().error().description(), "The computer did not answer");
  ASSERT_TRUE(told.waitFor([&] { return told.done == 1; }));
  client->close();
  client->close();
  std::lock_guard guard(told.lock);
  EXPECT_EQ(told.done, 1);
  EXPECT_TRUE(told.transcripts.empty());
}

TEST_F(ClientTest, ReadyRestartProgressAndDone) {
  start();
  const auto first = handshake();
  server->send({ServerMessage::LiveReady{{first}}});  // before any welcome
  ASSERT_TRUE(started->wait());
  ASSERT_TRUE(told.statusCount(1));
  EXPECT_EQ(told.status(0), "ready mac=Computer via=socketpair a open_ms=0.0 ready_ms=0.0");
  server->welcome();

  // Decode 10 has new text, 11 comes 0.7 s later, 12 and 13 without new text, 14 with.
  progress(first, 10, 1);
  clock.advance(700ms);
  progress(first, 11, 1);
  ASSERT_TRUE(told.statusCount(2));
  EXPECT_EQ(told.status(1), "progress: no decode for 700.0 ms (decode 11, heard 1.10 s)");
  for (std::uint64_t decode : {12, 13}) {
    clock.advance(100ms);
    progress(first, decode, 1);
  }
  clock.advance(100ms);
  progress(first, 14, 2);
  ASSERT_TRUE(told.statusCount(3));
  EXPECT_EQ(told.status(2), "progress: 3 decode(s) without new text over 1000.0 ms (heard 1.00\u21921.40 s)");
  // Both lines at once: 0.8 s of silence, then new text after a quiet run.
  clock.advance(100ms);
  progress(first, 15, 2);
  progress(first, 16, 2);
  clock.advance(800ms);
  progress(first, 17, 3);
  ASSERT_TRUE(told.statusCount(4));
  EXPECT_EQ(told.status(3), "progress: no decode for 800.0 ms (decode 17, heard 1.70 s); "
                            "progress: 2 decode(s) without new text over 900.0 ms (heard 1.40\u21921.70 s)");

  // A new stream on the same connection: its ready is one status line, the old stream is cancelled.
  client->restart();
  auto cancel = server->message();
  ASSERT_TRUE(cancel.value.is<ClientMessage::LiveCancel>());
  const auto second = liveStart();
  EXPECT_NE(second, first);
  server->send({ServerMessage::LiveReady{{second}}});
  ASSERT_TRUE(told.statusCount(5));
  EXPECT_EQ(told.status(4), "restart ready");
  server->send({ServerMessage::LiveTranscript{{{first, 2, "stale", false, std::nullopt}}}});
  server->send({ServerMessage::LiveTranscript{{{second, 1, "hello world", true, std::nullopt}}}});
  ASSERT_TRUE(told.waitFor([&] { return told.transcripts.size() == 9; }));
  EXPECT_EQ(told.transcripts.back(), "hello world");

  // A second of audio, finish, and liveDone 250 ms later.
  client->send(std::vector<float>(16000, 0.25f));
  client->finish();
  auto audio = server->audio();
  EXPECT_EQ(audio.stream, second);
  EXPECT_EQ(audio.samples.size(), 16000u);
  auto finished = server->message();
  ASSERT_TRUE(finished.value.is<ClientMessage::LiveFinish>());
  clock.advance(250ms);
  server->send({ServerMessage::LiveDone{{first}}});  // another stream's: no line
  server->send({ServerMessage::LiveDone{{second}}});
  ASSERT_TRUE(told.statusCount(6));
  EXPECT_EQ(told.status(5), "done finish_to_done_ms=250.0 transcripts=9 audio_s=1.00");
  ASSERT_TRUE(told.waitFor([&] { return told.done == 1; }));
  std::lock_guard guard(told.lock);
  EXPECT_EQ(told.statuses.size(), 6u);  // the client's own close says no "link ended"
}

TEST_F(ClientTest, AStreamErrorOrABrokenConnectionFailsStart) {
  start();
  const auto stream = handshake();
  server->welcome();
  protocol::ProtocolError error{protocol::ProtocolErrorCode::failed, "no model is loaded", std::nullopt, stream, std::nullopt};
  server->send({ServerMessage::Error{error}});
  EXPECT_EQ(started->wait().error(), RemoteDictationError::remote("no model is loaded"));
  ASSERT_TRUE(told.waitFor([&] { return told.done == 1 && !told.statuses.empty(); }));  // told after start resumes
  EXPECT_EQ(told.status(0), "no model is loaded");
}

TEST_F(ClientTest, TheServerLeavingWhileWaitingIsDisconnected) {
  start();
  handshake();
  server->stream().close();
  EXPECT_EQ(started->wait().error().description(), "Remote dictation server disconnected");
  ASSERT_TRUE(told.waitFor([&] { return told.done == 1 && !told.statuses.empty(); }));
  EXPECT_EQ(told.status(0).rfind("link ended: ", 0), 0u) << told.status(0);
}

TEST(RemoteDictationClientTest, EndpointsAndTheConnectionCheck) {
  const RemoteDictationEndpoint blank{.enabled = true, .host = " \n", .port = 39673};
  EXPECT_FALSE(blank.isUsable());
  EXPECT_FALSE((RemoteDictationEndpoint{.enabled = false, .host = "desk"}.isUsable()));
  EXPECT_TRUE((RemoteDictationEndpoint{.enabled = true, .host = "desk"}.isUsable()));
  int called = 0;
  auto client = RemoteDictationClient::make(blank);
  auto started = async::spawn(async::Executor::pool(), client->start([&](const std::string&) { ++called; },
                                                                      [&](const std::string&) { ++called; },
                                                                      [&] { ++called; }));
  EXPECT_EQ(started.wait().error().description(), "Remote dictation host is empty");
  EXPECT_EQ(called, 0);

  // A listening loopback port: the check connects and leaves nothing open.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const RemoteDictationEndpoint desk{.enabled = false, .host = "127.0.0.1", .port = ntohs(address.sin_port)};
  EXPECT_TRUE(async::spawn(async::Executor::pool(), RemoteDictationClient::checkConnection(desk)).wait());
  const int accepted = ::accept(listener, nullptr, nullptr);
  char byte;
  EXPECT_EQ(::read(accepted, &byte, 1), 0);  // closed at once, no hello
  ::close(accepted);
  ::close(listener);
  const auto refused = async::spawn(async::Executor::pool(), RemoteDictationClient::checkConnection(desk)).wait();
  EXPECT_EQ(refused.error(), RemoteDictationError::connect("127.0.0.1:" + std::to_string(desk.port)));
}

}  // namespace
}  // namespace tamsel::link
