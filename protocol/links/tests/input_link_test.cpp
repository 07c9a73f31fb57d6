#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os/clock.h"
#include "platform/os/peer_identity.h"
#include "platform/os/unix_socket.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "protocol/envelope/wire.h"
#include "protocol/links/input_link_client_connection.h"
#include "protocol/links/input_link_server_connection.h"
#include "protocol/links/tests/link_samples.h"

namespace tamsel::protocol {
namespace {

using namespace std::chrono_literals;
using platform::testing::finishProgram;
using platform::testing::RunningProgram;
using platform::testing::startProgram;
using Server = InputLinkServerConnection;
using Client = InputLinkClientConnection;

// The peer's next line other than its log lines (a peer may log a failed write when the other
// end closes first).
std::string nextLine(const RunningProgram& program) {
  for (;;) {
    std::string line = platform::testing::readLine(program);
    if (!line.starts_with("log ")) return line;
  }
}

// Events from the connections' threads, taken in order by the test (bounded waits: a lost event
// fails the test instead of hanging it).
template <class Event>
class Events {
 public:
  void push(Event event) {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::optional<Event> next() {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, 30s, [this] { return !events_.empty(); })) return std::nullopt;
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  std::size_t size() {
    std::lock_guard guard(lock_);
    return events_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Event> events_;
};

using ServerEvent = std::variant<Server::Admission, InputToTamsel, std::string>;  // string: "closed" or a log line
using ClientEvent = std::variant<Welcome, Client::End, TamselToInput, std::string>;

class InputLink : public ::testing::Test {
 protected:
  // Nothing may call back into the fixture once it is gone: wait for the accept thread and for every
  // connection's threads (each holds its connection while it runs).
  void TearDown() override {
    if (listener_) {
      listener_->close();
      while (!listener_->endedWith()) std::this_thread::yield();
    }
    for (auto& connection : servers_) {
      connection->close();
      while (connection.use_count() > 1) std::this_thread::yield();
    }
    for (auto& connection : clients_) {
      connection->close();
      while (connection.use_count() > 1) std::this_thread::yield();
    }
  }

  // The application's side in this process: checks each peer as the real server does, then
  // wraps it in a server connection.
  void listen() {
    auto listener = platform::tamselSocketListener(socket_, 4, [this](int fd) {
      auto check =
          platform::validatePeer(fd, TAMSEL_LINK_PEER_ID, platform::Installation{platform::testing::buildPath(TAMSEL_PROGRAM_DIR), TAMSEL_TEAM_ID});
      if (check.status != platform::PeerCheckStatus::valid) {
        serverEvents_.push("refused peer: " + check.detail);
        ::close(fd);
        return;
      }
      auto connection = Server::make(
          fd, "Tamsel", "1.0 (1) test", [this](const std::string& line) { serverEvents_.push(line); }, nullptr,
          [this](Server&, const Server::Admission& admission) { serverEvents_.push(admission); },
          [this](Server&, const InputToTamsel& message) { serverEvents_.push(message); },
          [this](Server&) { serverEvents_.push(std::string("closed")); }, platform::Clock::monotonic());
      std::lock_guard guard(serversLock_);
      servers_.push_back(connection);
    });
    ASSERT_TRUE(listener) << listener.error().description();
    listener_ = *listener;
  }
  std::shared_ptr<Server> server(std::size_t index) {
    std::lock_guard guard(serversLock_);
    return index < servers_.size() ? servers_[index] : nullptr;
  }
  std::shared_ptr<Server> lastServer() {
    std::lock_guard guard(serversLock_);
    return servers_.empty() ? nullptr : servers_.back();
  }
  RunningProgram peer(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), platform::testing::buildPath(TAMSEL_LINK_PEER));
    return startProgram(arguments);
  }

  // The input method's side in this process, against an application in a helper process.
  std::shared_ptr<Client> connectClient(platform::Clock& clock, std::uint16_t maximum = 3) {
    auto fd = platform::tamselSocketConnection(socket_);
    if (!fd) return nullptr;
    Hello hello{{1}, {maximum}, ClientKind::inputMethod, "Tamsel Input", "1.0 (1) test"};
    return clients_.emplace_back(Client::make(
        *fd, hello, Client::welcomeTimeout, [this](const std::string& line) { clientEvents_.push(line); },
        [this](Client&, const Welcome& welcome) { clientEvents_.push(welcome); },
        [this](Client&, const Client::End& end) { clientEvents_.push(end); },
        [this](Client&, const TamselToInput& message) { clientEvents_.push(message); },
        [this](Client&) { clientEvents_.push(std::string("closed")); }, clock));
  }

  platform::testing::TempFolder folder_{"link"};
  std::string socket_ = (folder_.path() / "tamsel.sock").string();
  std::shared_ptr<platform::TamselSocketListener> listener_;
  std::mutex serversLock_;
  std::vector<std::shared_ptr<Server>> servers_;
  std::vector<std::shared_ptr<Client>> clients_;
  Events<ServerEvent> serverEvents_;
  Events<ClientEvent> clientEvents_;
};

TEST_F(InputLink, AnInputMethodProcessIsCheckedWelcomedAndExchangesEveryMessage) {
  listen();
  RunningProgram inputMethod = peer({"client", socket_, "1", "3", "inputMethod"});
  auto admission = serverEvents_.next();
  ASSERT_TRUE(admission);
  ASSERT_TRUE(std::holds_alternative<Server::Admission>(*admission)) << std::get<std::string>(*admission);
  const auto& welcomed = std::get<Server::Welcomed>(std::get<Server::Admission>(*admission));
  EXPECT_EQ(welcomed.version, ProtocolVersion::v3());
  EXPECT_EQ(welcomed.hello.name, "Tamsel Input");
  EXPECT_EQ(nextLine(inputMethod), "welcome v3 input input");

  for (const auto& expected : testing::sampleInputToTamsel()) {
    auto event = serverEvents_.next();
    ASSERT_TRUE(event && std::holds_alternative<InputToTamsel>(*event));
    EXPECT_EQ(std::get<InputToTamsel>(*event), expected);
  }
  for (const auto& message : testing::sampleTamselToInput()) EXPECT_TRUE(server(0)->send(message));
  for (const auto& message : testing::sampleTamselToInput()) {
    EXPECT_EQ(nextLine(inputMethod), "input " + message.description());
  }
  EXPECT_EQ(server(0)->hello(), welcomed.hello);
  server(0)->close();
  EXPECT_EQ(nextLine(inputMethod), "closed");
  EXPECT_EQ(finishProgram(inputMethod).status, 0);
}

TEST_F(InputLink, OtherVersionsAndKindsAreRefusedWithTheirReason) {
  listen();
  struct Case {
    const char* minimum;
    const char* maximum;
    const char* kind;
    const char* line;
  };
  for (const Case& c : {
           Case{"4", "5", "inputMethod",
                "end refused version This Tamsel speaks protocol 1\u20133; Tamsel Input 1.0 (1) test speaks 4\u20135"},
           Case{"1", "3", "application",
                "end refused notAuthorized This socket serves Tamsel Input only (the client said application)"},
           Case{"1", "2", "inputMethod", "welcome v2 input input"},
       }) {
    RunningProgram inputMethod = peer({"client", socket_, c.minimum, c.maximum, c.kind});
    EXPECT_EQ(nextLine(inputMethod), c.line);
    auto admission = serverEvents_.next();
    ASSERT_TRUE(admission && std::holds_alternative<Server::Admission>(*admission));
    if (std::string(c.line).starts_with("end refused")) {
      EXPECT_TRUE(std::holds_alternative<Server::Refused>(std::get<Server::Admission>(*admission)));
      EXPECT_EQ(nextLine(inputMethod), "closed");
      EXPECT_EQ(std::get<std::string>(*serverEvents_.next()), "closed");
    } else {
      for (std::size_t i = 0; i < testing::sampleInputToTamsel().size(); ++i) serverEvents_.next();
      lastServer()->close();
      EXPECT_EQ(nextLine(inputMethod), "closed");
      EXPECT_EQ(std::get<std::string>(*serverEvents_.next()), "closed");
    }
    finishProgram(inputMethod);
  }
}

TEST_F(InputLink, TheInputMethodsEndTalksToARealApplication) {
  RunningProgram application = peer({"server", socket_, "welcome"});
  ASSERT_EQ(nextLine(application), "ready");
  platform::ManualClock clock;
  auto client = connectClient(clock);
  ASSERT_TRUE(client);
  EXPECT_EQ(nextLine(application), "admission welcomed");
  auto welcome = clientEvents_.next();
  ASSERT_TRUE(welcome && std::holds_alternative<Welcome>(*welcome));
  EXPECT_EQ(
      std::get<Welcome>(*welcome),
      (Welcome{
          ProtocolVersion::v3(), AccessLevel::input, {Capability::input}, {1048576, 0, 0}, "Tamsel", "1.0 (1) test"}));
  EXPECT_EQ(client->welcome(), std::get<Welcome>(*welcome));
  for (const auto& expected : testing::sampleTamselToInput()) {
    auto event = clientEvents_.next();
    ASSERT_TRUE(event && std::holds_alternative<TamselToInput>(*event));
    EXPECT_EQ(std::get<TamselToInput>(*event), expected);
  }
  for (const auto& message : testing::sampleInputToTamsel()) EXPECT_TRUE(client->send(message));
  for (const auto& message : testing::sampleInputToTamsel()) {
    EXPECT_EQ(nextLine(application), "input " + message.description());
  }
  clock.advance(10s);  // welcomed in time: the timer ends nothing
  client->close();
  EXPECT_EQ(std::get<std::string>(*clientEvents_.next()), "closed");
  EXPECT_EQ(nextLine(application), "closed");
  EXPECT_EQ(clientEvents_.size(), 0u);
  finishProgram(application);
}

TEST_F(InputLink, AnApplicationThatNeverWelcomesEndsTheConnectionAfterTheTimeout) {
  RunningProgram application = peer({"server", socket_, "silent"});
  ASSERT_EQ(nextLine(application), "ready");
  platform::ManualClock clock;
  auto client = connectClient(clock);
  ASSERT_TRUE(client);
  // The hello is written before the clock moves: the timer's close must not cut its write short.
  ASSERT_TRUE(client->waitUntilFlushed(30));
  clock.advance(4900ms);
  EXPECT_EQ(clientEvents_.size(), 0u);
  clock.advance(100ms);
  auto end = clientEvents_.next();
  ASSERT_TRUE(end && std::holds_alternative<Client::End>(*end));
  EXPECT_EQ(std::get<Client::End>(*end), Client::End{Client::NoWelcome{}});
  EXPECT_EQ(std::get<std::string>(*clientEvents_.next()), "closed");
  finishProgram(application);
}

// A caller that holds its own lock across make, as the input method's factory does until the connection
// is stored, with a welcome time already due: the end must wait for that lock, not run inside make.
TEST_F(InputLink, AWelcomeTimeAlreadyDueEndsTheConnectionOutsideMake) {
  RunningProgram application = peer({"server", socket_, "silent"});
  ASSERT_EQ(nextLine(application), "ready");
  platform::ManualClock clock;
  auto fd = platform::tamselSocketConnection(socket_);
  ASSERT_TRUE(fd);
  std::mutex callerLock;
  std::unique_lock held(callerLock);
  clients_.push_back(Client::make(
      *fd, Hello{{1}, {3}, ClientKind::inputMethod, "Tamsel Input", "1.0 (1) test"}, 0, [](const std::string&) {},
      [](Client&, const Welcome&) {},
      [&](Client&, const Client::End& end) {
        std::lock_guard guard(callerLock);
        clientEvents_.push(end);
      },
      [](Client&, const TamselToInput&) {}, [this](Client&) { clientEvents_.push(std::string("closed")); }, clock));
  held.unlock();
  auto end = clientEvents_.next();
  ASSERT_TRUE(end && std::holds_alternative<Client::End>(*end));
  EXPECT_EQ(std::get<Client::End>(*end), Client::End{Client::NoWelcome{}});
  EXPECT_EQ(std::get<std::string>(*clientEvents_.next()), "closed");
  finishProgram(application);
}

TEST_F(InputLink, AnApplicationOfAnEarlierBuildIsRecognised) {
  RunningProgram application = peer({"server", socket_, "prejson"});
  ASSERT_EQ(nextLine(application), "ready");
  platform::ManualClock clock;
  auto client = connectClient(clock);
  ASSERT_TRUE(client);
  auto end = clientEvents_.next();
  ASSERT_TRUE(end && std::holds_alternative<Client::End>(*end));
  EXPECT_EQ(std::get<Client::End>(*end), Client::End{Client::PreProtocolPeer{}});
  EXPECT_EQ(std::get<std::string>(*clientEvents_.next()), "closed");
  finishProgram(application);
}

// A raw peer must neither crash nor hang the server: afterwards a real input method is served.
TEST_F(InputLink, RawBytesFromAPeerNeitherCrashNorHangTheServer) {
  // The raw peer is python, not this installation's program: this server skips the check.
  auto listener = platform::tamselSocketListener(socket_, 4, [this](int fd) {
    auto connection = Server::make(
        fd, "Tamsel", "test", [this](const std::string& line) { serverEvents_.push(line); }, nullptr,
        [this](Server&, const Server::Admission& admission) { serverEvents_.push(admission); },
        [this](Server&, const InputToTamsel& message) { serverEvents_.push(message); },
        [this](Server&) { serverEvents_.push(std::string("closed")); }, platform::Clock::monotonic());
    std::lock_guard guard(serversLock_);
    servers_.push_back(connection);
  });
  ASSERT_TRUE(listener);
  listener_ = *listener;
  const std::string script = platform::testing::sourcePath("protocol/links/tests/raw_peer.py");
  struct Case {
    const char* name;
    const char* output;
    std::optional<std::string> logLine;
    bool admission;
  };
  for (const Case& c : {
           Case{"unknown-kind",
                "{\"error\":{\"_0\":{\"code\":\"badRequest\",\"message\":\"the first message must be hello\"}}}\neof\n",
                std::nullopt, true},
           Case{"text-before-hello", "eof\n",
                "INPUT LINK: peer sent a 1195725856-byte frame (limit 1048576); disconnecting", false},
           Case{"oversized", "eof\n", "INPUT LINK: peer sent a 1048577-byte frame (limit 1048576); disconnecting", false},
           Case{"half-frame", "eof\n", std::nullopt, false},
       }) {
    auto finished = platform::testing::runProgram({TAMSEL_PYTHON, script, socket_, c.name});
    EXPECT_EQ(finished.output, c.output) << c.name;
    bool sawAdmission = false;
    bool sawLog = false;
    for (;;) {
      auto event = serverEvents_.next();
      ASSERT_TRUE(event) << c.name;
      if (std::holds_alternative<Server::Admission>(*event)) {
        sawAdmission = true;
        EXPECT_TRUE(std::holds_alternative<Server::BadHandshake>(std::get<Server::Admission>(*event)));
      } else if (const auto* line = std::get_if<std::string>(&*event)) {
        if (*line == "closed") break;
        sawLog = sawLog || (c.logLine && *line == *c.logLine);
      }
    }
    EXPECT_EQ(sawAdmission, c.admission) << c.name;
    EXPECT_EQ(sawLog, c.logLine.has_value()) << c.name;
  }
  RunningProgram inputMethod = peer({"client", socket_, "1", "3", "inputMethod"});
  EXPECT_EQ(nextLine(inputMethod), "welcome v3 input input");
  lastServer()->close();
  EXPECT_EQ(nextLine(inputMethod), "closed");
  finishProgram(inputMethod);
}

}  // namespace
}  // namespace tamsel::protocol

namespace tamsel::protocol {
namespace {

// A raw end of a socket pair that reads and writes whole frames.
struct RawEnd {
  int fd;
  Frame next() {
    std::uint8_t header[4];
    readAll(header, 4);
    Bytes body(readBigEndian<std::uint32_t>(header, 0));
    readAll(body.data(), body.size());
    return Frame::decode(body).value();
  }
  void readAll(std::uint8_t* into, std::size_t count) {
    for (std::size_t got = 0; got < count;) {
      ssize_t n = ::read(fd, into + got, count - got);
      ASSERT_GT(n, 0);
      got += static_cast<std::size_t>(n);
    }
  }
  template <class Message>
  void write(const Message& message) {
    writeBytes(Wire::frame(message).value().encoded());
  }
  void writeBytes(const Bytes& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

// Behind a write the peer does not read yet, a newer level takes the queued level's place while
// other messages keep their order.
TEST(InputLinkQueue, TheServerCoalescesLevelsBehindASlowWrite) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  RawEnd inputMethod{ends[1]};
  Events<int> admitted;
  auto server = Server::make(
      ends[0], "Tamsel", "test", [](const std::string&) {}, nullptr,
      [&](Server&, const Server::Admission&) { admitted.push(1); }, nullptr, nullptr, platform::Clock::monotonic());
  EXPECT_FALSE(server->send({TamselToInput::SetSubmitPending{true}}));  // not admitted yet
  inputMethod.write(
      ClientMessage{ClientMessage::Hello{{{1}, {3}, ClientKind::inputMethod, "Tamsel Input", std::nullopt}}});
  ASSERT_TRUE(admitted.next());
  EXPECT_TRUE(Wire::serverMessage(*inputMethod.next().messageBytes())->value.is<ServerMessage::Welcome>());

  const TamselToInput large{TamselToInput::SetMarkedText{std::string(1000000, 'a'), 0, 0, std::nullopt}};
  ASSERT_TRUE(server->send(large));  // fills the socket: the writer waits in it
  for (const TamselToInput& message : std::vector<TamselToInput>{{TamselToInput::SetAudioLevel{1}},
                                                                 {TamselToInput::SetAudioLevel{2}},
                                                                 {TamselToInput::SetSubmitPending{true}},
                                                                 {TamselToInput::SetAudioLevel{3}},
                                                                 {TamselToInput::SetSubmitPending{false}}}) {
    ASSERT_TRUE(server->send(message));
  }
  std::vector<TamselToInput> received;
  for (int i = 0; i < 4; ++i) {
    auto message = Wire::serverMessage(*inputMethod.next().messageBytes());
    ASSERT_TRUE(message);
    received.push_back((*message->value.as<ServerMessage::Input>()).message);
  }
  // The socket cannot take the big frame whole before the peer reads, so every later message was
  // still queued: the newest level arrives where the first was queued.
  EXPECT_EQ(received[0], large);
  EXPECT_EQ(received[1], (TamselToInput{TamselToInput::SetAudioLevel{3}}));
  EXPECT_EQ(received[2], (TamselToInput{TamselToInput::SetSubmitPending{true}}));
  EXPECT_EQ(received[3], (TamselToInput{TamselToInput::SetSubmitPending{false}}));
  server->close();
  ::close(ends[1]);
}

// The input method's end does the same for composition rectangles, and sends before the welcome.
TEST(InputLinkQueue, TheClientCoalescesCompositionRectsBehindASlowWrite) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  RawEnd application{ends[1]};
  platform::ManualClock clock;
  auto client = Client::make(
      ends[0], Hello{{1}, {3}, ClientKind::inputMethod, "Tamsel Input", std::nullopt}, Client::welcomeTimeout,
      [](const std::string&) {}, nullptr, nullptr, nullptr, nullptr, clock);
  const InputToTamsel large{InputToTamsel::KeyEvent{"typed", 0, std::string(1000000, 'k')}};
  ASSERT_TRUE(client->send(large));
  const std::vector<InputToTamsel> later{{InputToTamsel::CompositionRect{1, 1, 0, 17, "-"}},
                                         {InputToTamsel::Attach{}},
                                         {InputToTamsel::CompositionRect{2, 2, 0, 17, "-"}}};
  for (const auto& message : later) ASSERT_TRUE(client->send(message));
  EXPECT_TRUE(Wire::clientMessage(*application.next().messageBytes())->value.is<ClientMessage::Hello>());
  std::vector<InputToTamsel> received;
  for (int i = 0; i < 3; ++i) {
    auto message = Wire::clientMessage(*application.next().messageBytes());
    ASSERT_TRUE(message);
    received.push_back((*message->value.as<ClientMessage::Input>()).message);
  }
  EXPECT_EQ(received, (std::vector<InputToTamsel>{large, later[2], later[1]}));
  client->close();
  ::close(ends[1]);
}

// What an application may send that the input method's end must survive: each is logged and
// ignored, or ends the connection with the reason.
TEST(InputLinkClientEnd, SurvivesWhatTheApplicationSends) {
  const Welcome good{ProtocolVersion::v3(), AccessLevel::input, {Capability::input}, {1048576, 0, 0}, "Tamsel", "1"};
  Welcome transcription = good;
  transcription.level = AccessLevel::transcription;
  transcription.version = ProtocolVersion{4};
  Welcome tooNew = good;
  tooNew.version = ProtocolVersion{4};
  const ServerMessage input{ServerMessage::Input{{TamselToInput::SetSubmitPending{true}}}};
  struct Case {
    std::vector<Bytes> frames;
    std::vector<std::string> logs;
    std::optional<Client::End> end;
    int inputs = 0;
    bool applicationLeaves = false;  // closes its end after the frames
  };
  auto frame = [](const ServerMessage& message) { return Wire::frame(message).value().encoded(); };
  const Bytes unknownKind{0, 0, 0, 2, 7, 0};
  const Bytes audio = Frame::audio(AudioFrame{StreamID{1}, 0, {0.5f}}).encoded();
  const Bytes notJSON{0, 0, 0, 3, 0, 'x', 'y'};
  for (const Case& c : {
           Case{{unknownKind, audio, notJSON, frame(input), frame(ServerMessage{ServerMessage::Welcome{good}}),
                 frame(ServerMessage{ServerMessage::Error{{ProtocolErrorCode::forbidden, "no", {}, {}, {}}}}),
                 frame(ServerMessage{ServerMessage::Welcome{good}}), frame(input)},
                {"APPCLIENT: undecodable frame from Tamsel (", "APPCLIENT: unexpected audio frame from Tamsel; ignored",
                 "APPCLIENT: undecodable frame from Tamsel (", "APPCLIENT: route message before the welcome; ignored",
                 "APPCLIENT: Tamsel answered error forbidden: no", "APPCLIENT: second welcome from Tamsel; ignored"},
                std::nullopt,
                1,
                true},
           Case{{frame(ServerMessage{ServerMessage::Welcome{transcription}})},
                {},
                Client::End{Client::BadWelcome{"level transcription, not input"}}},
           Case{{frame(ServerMessage{ServerMessage::Welcome{tooNew}})},
                {},
                Client::End{Client::BadWelcome{"version 4 outside 1\u20133"}}},
           Case{{frame(ServerMessage{ServerMessage::Refused{{RefusalReason::version, "old"}}})},
                {},
                Client::End{Client::Refused{{RefusalReason::version, "old"}}}},
           Case{{{0x00, 0x10, 0x00, 0x01}},
                {"INPUT LINK: peer sent a 1048577-byte frame (limit 1048576); disconnecting"},
                std::nullopt},
       }) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    RawEnd application{ends[1]};
    Events<ClientEvent> events;
    platform::ManualClock clock;
    auto client = Client::make(
        ends[0], Hello{{1}, {3}, ClientKind::inputMethod, "Tamsel Input", std::nullopt}, Client::welcomeTimeout,
        [&](const std::string& line) { events.push(line); }, [&](Client&, const Welcome& w) { events.push(w); },
        [&](Client&, const Client::End& end) { events.push(end); },
        [&](Client&, const TamselToInput& message) { events.push(message); },
        [&](Client&) { events.push(std::string("closed")); }, clock);
    application.next();  // the hello
    for (const Bytes& bytes : c.frames) application.writeBytes(bytes);
    if (c.applicationLeaves) ::shutdown(ends[1], SHUT_WR);
    std::vector<std::string> logs;
    std::optional<Client::End> end;
    int inputs = 0;
    for (;;) {
      auto event = events.next();
      ASSERT_TRUE(event);
      if (const auto* line = std::get_if<std::string>(&*event)) {
        if (*line == "closed") break;
        logs.push_back(*line);
      } else if (const auto* ended = std::get_if<Client::End>(&*event)) {
        end = *ended;
      } else if (std::holds_alternative<TamselToInput>(*event)) {
        ++inputs;
      }
    }
    ASSERT_EQ(logs.size(), c.logs.size());
    for (std::size_t i = 0; i < logs.size(); ++i) EXPECT_TRUE(logs[i].starts_with(c.logs[i])) << logs[i];
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(inputs, c.inputs);
    while (client.use_count() > 1) std::this_thread::yield();  // its threads are gone
    ::close(ends[1]);
  }
}

}  // namespace
}  // namespace tamsel::protocol
