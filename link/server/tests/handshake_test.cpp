// The handshake, admission and the access-level checks, over socket pairs.
#include "link/server/tests/server_fixture.h"

namespace tamsel::link::testing {
namespace {

using protocol::AccessLevel;
using protocol::Capability;
using protocol::ProtocolErrorCode;
using protocol::RefusalReason;

struct VersionCase {
  std::uint16_t minimum, maximum;
  bool mods;
  std::optional<std::uint16_t> agreed;  // none: refused
};

TEST(HandshakeTest, VersionNegotiation) {
  for (const VersionCase& c : {VersionCase{4, 5, false, std::nullopt}, VersionCase{2, 9, false, 3},
                               VersionCase{1, 1, true, 1}, VersionCase{2, 3, true, 3}}) {
    SCOPED_TRACE(std::to_string(c.minimum) + "-" + std::to_string(c.maximum));
    ServerHarness harness;
    harness.engine->mods_ = c.mods;
    RawPeer client = harness.connect();
    client.send(helloMessage(c.minimum, c.maximum));
    auto reply = client.next();
    ASSERT_TRUE(reply);
    if (!c.agreed) {
      const auto* refused = reply->value.as<ServerMessage::Refused>();
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->refusal.reason, RefusalReason::version);
      EXPECT_EQ(refused->refusal.message, "This Tamsel speaks protocol 1\u20133; the client 4\u20135");
      EXPECT_TRUE(client.ended());
      EXPECT_TRUE(harness.log.waitFor("closed: no common version"));
      continue;
    }
    const auto* welcome = reply->value.as<ServerMessage::Welcome>();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->welcome.version.rawValue, *c.agreed);
    EXPECT_EQ(welcome->welcome.level, AccessLevel::transcription);
    EXPECT_EQ(welcome->welcome.serverName, "Desk");
    EXPECT_EQ(welcome->welcome.limits, protocol::Limits::standard());
    auto expected = ProtocolServer::transcriptionCapabilities();
    if (c.mods && *c.agreed >= 2) expected.insert(Capability::mods);
    EXPECT_EQ(welcome->welcome.capabilities, expected);
  }
}

TEST(HandshakeTest, AdmissionRule) {
  const auto trusted = *EndpointID::fromHex(std::string(64, 'a'));
  const auto stranger = *EndpointID::fromHex(std::string(64, 'b'));
  auto trust = [&](const EndpointID& id) { return id == trusted; };
  LocalPeerIdentity failing{"?", "?", 77, false, "pid 77 …"};
  failing.signingIdentifier = "org.example.tool";
  failing.teamIdentifier = "ZZZZZZZZZZ";
  struct Case {
    PeerIdentity peer;
    AdmissionDecision decision;
  };
  const std::vector<Case> cases{
      {PeerIdentity::device(trusted), AdmissionDecision::admit(AccessLevel::transcription)},
      {PeerIdentity::device(stranger),
       AdmissionDecision::refuse({RefusalReason::notAuthorized, "This device is not on this computer's sync account"})},
      {PeerIdentity::local(passingLocal()), AdmissionDecision::admit(AccessLevel::transcription)},
      {PeerIdentity::local(failing),
       AdmissionDecision::refuse({RefusalReason::notPellwick,
                                  "Tamsel serves only apps signed by Pellwick (Team ID K4HX7QM2WL); org.example.tool "
                                  "(team ZZZZZZZZZZ) is not"})},
      {PeerIdentity::unverified("no pid"),
       AdmissionDecision::refuse({RefusalReason::notAuthorized, "Tamsel serves only verified apps and devices"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer.tag());
    EXPECT_EQ(TamselAdmission::decide(c.peer, trust, "K4HX7QM2WL"), c.decision);
  }
  EXPECT_EQ(PeerIdentity::device(trusted).tag(), "aaaaaaaaaa");
  EXPECT_EQ(PeerIdentity::local(passingLocal()).tag(), "local/org.tamsel.tests/42");
  EXPECT_EQ(PeerIdentity::unverified("no pid").tag(), "unverified/no pid");
}

TEST(HandshakeTest, AnythingBeforeHelloEndsTheConnection) {
  struct Case {
    std::string name;
    std::function<void(RawPeer&)> send;
    std::string error;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"audio", [](RawPeer& peer) { peer.sendAudio({1}, 0, {0.5f}); }, "say hello first", "audio before hello"},
      {"message", [](RawPeer& peer) { peer.send(single<ClientMessage::Status>(protocol::RequestID{1})); },
       "say hello first", "message before hello"},
      {"malformed", [](RawPeer& peer) { peer.write(protocol::Frame::message({'{', 'x'}).encoded()); },
       "unreadable message: ", "unreadable hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerHarness harness;
    RawPeer client = harness.connect();
    c.send(client);
    const auto error = client.expect<ServerMessage::Error>().error;
    EXPECT_EQ(error.code, ProtocolErrorCode::badRequest);
    EXPECT_TRUE(error.message.starts_with(c.error)) << error.message;
    EXPECT_TRUE(client.ended());
    EXPECT_TRUE(harness.log.waitFor("closed: " + c.reason));
  }
}

TEST(HandshakeTest, SecondHelloAndBadJsonAfterWelcomeKeepTheConnection) {
  ServerHarness harness;
  RawPeer client = harness.welcomed();
  client.send(helloMessage());
  auto error = client.expect<ServerMessage::Error>().error;
  EXPECT_EQ(error.code, ProtocolErrorCode::badRequest);
  EXPECT_EQ(error.message, "hello sent twice");
  // The second quotes a byte that is not UTF-8 back in its reason.
  for (const protocol::Bytes& bad : {protocol::Bytes{'[', '1'}, protocol::Bytes{0x80, '>'}}) {
    client.write(protocol::Frame::message(bad).encoded());
    EXPECT_TRUE(client.expect<ServerMessage::Error>().error.message.starts_with("unreadable message: "));
  }
  client.send(single<ClientMessage::Status>(protocol::RequestID{9}));
  EXPECT_EQ(client.expect<ServerMessage::Status>().request, protocol::RequestID{9});
}

TEST(HandshakeTest, AServerWithoutALogAnswersAndLetsTheConnectionGo) {
  ServerHarness harness(protocol::Limits::standard(), std::nullopt, /*logged=*/false);
  RawPeer client = harness.welcomed();
  client.write(protocol::Frame::message({0x80, '>'}).encoded());
  EXPECT_TRUE(client.expect<ServerMessage::Error>().error.message.starts_with("unreadable message: "));
  client.stream().close();
  // The harness's end checks that the connection let go of the server.
}

TEST(HandshakeTest, LevelsAreComparedForEquality) {
  ServerHarness inputOnly(protocol::Limits::standard(), AccessLevel::input);
  RawPeer input = inputOnly.welcomed();
  input.sendAudio({3}, 0, {0.1f});
  auto error = input.expect<ServerMessage::Error>().error;
  EXPECT_EQ(error.code, ProtocolErrorCode::forbidden);
  EXPECT_EQ(error.message, "audio needs the transcription level");
  EXPECT_EQ(error.stream, protocol::StreamID{3});
  input.send(single<ClientMessage::Status>(protocol::RequestID{5}));
  error = input.expect<ServerMessage::Error>().error;
  EXPECT_EQ(error.message, "status needs the transcription level; this connection has input");
  EXPECT_EQ(error.request, protocol::RequestID{5});

  ServerHarness harness;
  RawPeer transcription = harness.welcomed();
  transcription.send({ClientMessage::Input{}});
  error = transcription.expect<ServerMessage::Error>().error;
  EXPECT_EQ(error.code, ProtocolErrorCode::forbidden);
  EXPECT_EQ(error.message, "input needs the input level; this connection has transcription");
}

// Before its welcome a peer is bounded: a silent one is closed at the hello's deadline (on the
// server's clock), and a first frame larger than a hello can be is refused before it is buffered,
// while frames of the full size still pass once welcomed.
TEST(HandshakeTest, AHelloMustComeInTimeAndSmall) {
  using namespace std::chrono_literals;
  platform::ManualClock clock;
  {
    ServerHarness harness(protocol::Limits::standard(), std::nullopt, true, nullptr, &clock);
    RawPeer silent = harness.connect();
    RawPeer greeted = harness.welcomed();
    clock.advance(ProtocolServer::helloTimeout - 1ms);
    EXPECT_FALSE(harness.log.find("closed: no hello in time"));
    clock.advance(1ms);
    EXPECT_TRUE(silent.ended());
    EXPECT_TRUE(harness.log.waitFor("closed: no hello in time"));
    EXPECT_EQ(harness.log.count("closed: no hello in time"), 1u);
    greeted.send(single<ClientMessage::Status>(protocol::RequestID{1}));
    greeted.expect<ServerMessage::Status>();
    greeted.stream().close();
  }
  {
    ServerHarness harness(protocol::Limits::standard(), std::nullopt, true, nullptr, &clock);
    RawPeer client = harness.connect();
    // Only the length prefix and the kind: the server refuses it without waiting for the body.
    const std::uint32_t length = ProtocolServer::helloFrameBytes + 1;
    client.write({static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0});
    EXPECT_EQ(client.expect<ServerMessage::Error>().error.code, ProtocolErrorCode::badRequest);
    EXPECT_TRUE(client.ended());
    EXPECT_TRUE(harness.log.waitFor("closed: unreadable frame: "));
  }
}

TEST(HandshakeTest, DeviceEventsAndRefusedLocalProgram) {
  const auto endpoint = *EndpointID::fromHex(std::string(64, 'c'));
  ServerHarness harness;
  {
    RawPeer client = harness.welcomed(PeerIdentity::device(endpoint));
    client.stream().close();
  }
  ASSERT_TRUE(harness.log.waitFor("cccccccccc closed: peer closed"));
  {
    std::lock_guard lock(harness.eventsLock);
    ASSERT_EQ(harness.events.size(), 2u);
    EXPECT_EQ(harness.events[0], (MacLinkEvent{MacLinkEvent::LinkOpened{endpoint, "Phone", "socketpair a"}}));
    EXPECT_EQ(harness.events[1], (MacLinkEvent{MacLinkEvent::LinkClosed{endpoint, "peer closed"}}));
  }
  LocalPeerIdentity stranger{"python3", "K4HX7QM2WL", 9, false, "pid 9 …"};
  RawPeer refused = harness.connect(PeerIdentity::local(stranger));
  refused.send(helloMessage());
  const auto refusal = refused.expect<ServerMessage::Refused>().refusal;
  EXPECT_EQ(refusal.reason, RefusalReason::notPellwick);
  EXPECT_TRUE(refused.ended());
  EXPECT_TRUE(harness.log.waitFor("closed: refused notPellwick"));
}

}  // namespace
}  // namespace tamsel::link::testing
