#include "platform/testing/build_paths.h"
#include "tab-captions/trust/trust_handshake.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/crypto.h"
#include "platform/testing/child_process.h"
#include "platform/testing/hex_bytes.h"
#include "tab-captions/trust/trust_frame.h"

namespace tamsel::tab_captions {
namespace {

using Kind = TrustError::Kind;
using platform::P256PrivateKey;

std::shared_ptr<const TrustSigner> signer() {
  return std::make_shared<SoftwareSigner>(P256PrivateKey::generate());
}

TrustRandom randomOf(std::uint8_t fill) {
  TrustRandom random;
  random.fill(fill);
  return random;
}

// One connection's two ends, as the socket server and the extension drive them.
struct Pair {
  std::shared_ptr<const TrustSigner> device = signer(), identity = signer();
  TrustServerHandshake server{device, P256PrivateKey::generate()};
  TrustClientHandshake client{identity, P256PrivateKey::generate()};
};

Bytes flipped(ByteView bytes, std::size_t at) {
  Bytes out(bytes.begin(), bytes.end());
  out[at] ^= 0x01;
  return out;
}

TEST(TrustHandshake, BothEndsAgreeOnKeysAndOpenEachOthersChannel) {
  Pair pair;
  const Bytes m1 = pair.client.hello();
  auto m2 = pair.server.receiveHello(m1);
  ASSERT_TRUE(m2);
  EXPECT_EQ(pair.client.receiveServerHello(*m2).value(), pair.device->publicKey());
  auto m3 = pair.client.auth();
  ASSERT_TRUE(m3);
  EXPECT_EQ(pair.server.receiveAuth(*m3).value(), pair.identity->publicKey());
  auto finish = pair.server.finish(TrustStatus::accepted);
  ASSERT_TRUE(finish && finish->channel);
  auto verdict = pair.client.receiveFinish(finish->message);
  ASSERT_TRUE(verdict && verdict->channel);
  EXPECT_EQ(verdict->status, TrustStatus::accepted);
  EXPECT_EQ((std::vector<std::size_t>{m1.size(), m2->size(), m3->size(), finish->message.size()}),
            (std::vector<std::size_t>{99, 243, 146, 18}));

  SecureChannel server = *finish->channel, client = *verdict->channel;
  EXPECT_EQ(server.sent(), 0u);
  EXPECT_EQ(client.received(), 0u);
  const Bytes down = TrustFrame{TrustFrame::tabMessage, {'{', '}'}}.encoded();
  EXPECT_EQ(client.open(server.seal(down).value()).value(), down);
  EXPECT_EQ(server.open(client.seal(Bytes{7}).value()).value(), Bytes{7});
}

TEST(TrustHandshake, FixedKeysAndRandomsGiveTheSameClearBytes) {
  const auto device = signer(), identity = signer();
  const auto serverKey = P256PrivateKey::generate(), clientKey = P256PrivateKey::generate();
  TrustClientHandshake a(identity, clientKey, randomOf(1)), b(identity, clientKey, randomOf(1));
  EXPECT_EQ(a.hello(), b.hello());
  EXPECT_EQ(a.hello()[0], 0x01);
  EXPECT_EQ(a.hello()[1], Trust::version);
  TrustServerHandshake s(device, serverKey, randomOf(2)), t(device, serverKey, randomOf(2));
  const Bytes m2s = s.receiveHello(a.hello()).value(), m2t = t.receiveHello(a.hello()).value();
  EXPECT_EQ(Bytes(m2s.begin(), m2s.begin() + 98), Bytes(m2t.begin(), m2t.begin() + 98));
  EXPECT_EQ(Bytes(m2s.begin() + 1, m2s.begin() + 33), Bytes(32, 2));
}

TEST(TrustHandshake, RefusesMalformedHellosAndStepsOutOfOrder) {
  Pair pair;
  Bytes version2 = pair.client.hello();
  version2[1] = 2;
  Bytes type2 = pair.client.hello();
  type2[0] = 2;
  const Bytes short1(98, 0x01);
  EXPECT_EQ(pair.server.receiveHello(version2).error(), TrustError::unsupportedVersion(2));
  EXPECT_EQ(pair.server.receiveHello(short1).error(), TrustError::malformed("ClientHello"));
  EXPECT_EQ(pair.server.receiveHello(type2).error(), TrustError::malformed("ClientHello"));

  const auto outOfOrder = TrustError::of(Kind::outOfOrder);
  EXPECT_EQ(pair.server.receiveAuth(Bytes(146, 3)).error(), outOfOrder);
  EXPECT_EQ(pair.server.finish(TrustStatus::accepted).error(), outOfOrder);
  EXPECT_EQ(pair.client.auth().error(), outOfOrder);
  EXPECT_EQ(pair.client.receiveFinish(Bytes(18, 4)).error(), outOfOrder);
  const Bytes m2 = pair.server.receiveHello(pair.client.hello()).value();
  EXPECT_EQ(pair.server.receiveHello(pair.client.hello()).error(), outOfOrder);
  EXPECT_EQ(pair.server.finish(TrustStatus::accepted).error(), outOfOrder);
  ASSERT_TRUE(pair.client.receiveServerHello(m2));
  EXPECT_EQ(pair.client.receiveServerHello(m2).error(), outOfOrder);
  const Bytes m3 = pair.client.auth().value();
  EXPECT_EQ(pair.client.auth().error(), outOfOrder);
  ASSERT_TRUE(pair.server.receiveAuth(m3));
  EXPECT_EQ(pair.server.receiveAuth(m3).error(), outOfOrder);
}

// Every byte of every message flipped in transit: the receiving step fails with the failure its
// position calls for and leaves its handshake as it was (the intact message then succeeds on it), or,
// for m1's clear random, the other end's next step fails because the two transcripts differ.
TEST(TrustHandshake, AFlippedByteAnywhereFailsAndChangesNothing) {
  Pair pair;
  const Bytes m1 = pair.client.hello();
  for (std::size_t at = 0; at < m1.size(); ++at) {
    TrustServerHandshake server = pair.server;
    auto m2 = server.receiveHello(flipped(m1, at));
    const Kind expected = at == 0 ? Kind::malformed : at == 1 ? Kind::unsupportedVersion : Kind::badPublicKey;
    if (at >= 2 && at < 34) {
      ASSERT_TRUE(m2) << at;  // the random travels in the clear
      TrustClientHandshake client = pair.client;
      EXPECT_EQ(client.receiveServerHello(*m2).error().kind, Kind::decryptFailed) << at;
    } else {
      ASSERT_FALSE(m2) << at;
      EXPECT_EQ(m2.error().kind, expected) << at;
      EXPECT_TRUE(server.receiveHello(m1)) << at;
    }
  }
  const Bytes m2 = pair.server.receiveHello(m1).value();
  for (std::size_t at = 0; at < m2.size(); ++at) {
    TrustClientHandshake client = pair.client;
    auto device = client.receiveServerHello(flipped(m2, at));
    ASSERT_FALSE(device) << at;
    const Kind expected = at == 0 ? Kind::malformed : (at >= 33 && at < 98) ? Kind::badPublicKey : Kind::decryptFailed;
    EXPECT_EQ(device.error().kind, expected) << at;
    EXPECT_TRUE(client.receiveServerHello(m2)) << at;
  }
  ASSERT_TRUE(pair.client.receiveServerHello(m2));
  const Bytes m3 = pair.client.auth().value();
  for (std::size_t at = 0; at < m3.size(); ++at) {
    TrustServerHandshake server = pair.server;
    auto key = server.receiveAuth(flipped(m3, at));
    ASSERT_FALSE(key) << at;
    EXPECT_EQ(key.error().kind, at == 0 ? Kind::malformed : Kind::decryptFailed) << at;
    EXPECT_TRUE(server.receiveAuth(m3)) << at;
  }
  ASSERT_TRUE(pair.server.receiveAuth(m3));
  const auto finish = pair.server.finish(TrustStatus::accepted).value();
  for (std::size_t at = 0; at < finish.message.size(); ++at) {
    auto verdict = pair.client.receiveFinish(flipped(finish.message, at));
    ASSERT_FALSE(verdict) << at;
    EXPECT_EQ(verdict.error().kind, at == 0 ? Kind::malformed : Kind::decryptFailed) << at;
  }
  SecureChannel server = *finish.channel, client = *pair.client.receiveFinish(finish.message).value().channel;
  const Bytes sealed = server.seal(Bytes{'h', 'i'}).value();
  for (std::size_t at = 0; at < sealed.size(); ++at) {
    EXPECT_EQ(client.open(flipped(sealed, at)).error().kind, Kind::decryptFailed) << at;
  }
  EXPECT_EQ(client.received(), 0u);
  EXPECT_EQ(client.open(sealed).value(), (Bytes{'h', 'i'}));
}

TEST(TrustHandshake, RefusedKeysGetAVerdictButNoChannel) {
  for (TrustStatus status : {TrustStatus::unknownKey, TrustStatus::cannotCheck}) {
    Pair pair;
    ASSERT_TRUE(pair.client.receiveServerHello(pair.server.receiveHello(pair.client.hello()).value()));
    ASSERT_TRUE(pair.server.receiveAuth(pair.client.auth().value()));
    const auto finish = pair.server.finish(status).value();
    EXPECT_EQ(finish.message.size(), Trust::m4Bytes);
    EXPECT_FALSE(finish.channel);
    const auto verdict = pair.client.receiveFinish(finish.message).value();
    EXPECT_EQ(verdict.status, status);
    EXPECT_FALSE(verdict.channel);
  }
}

// The other end in Python (python3-cryptography, its own copy of the constants), one line of hex per
// message; "extension" plays the browser, "application" the device.
class PythonPeer {
 public:
  explicit PythonPeer(std::vector<std::string> arguments) {
    std::vector<std::string> argv{TAMSEL_PYTHON, platform::testing::sourcePath("tab-captions/trust/tests/trust_peer.py")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    program_ = platform::testing::startProgram(argv, {}, /*withInput=*/true);
  }
  ~PythonPeer() { platform::testing::stopProgram(program_); }
  Bytes receive() { return platform::testing::hexBytes(platform::testing::readLine(program_)); }
  void send(ByteView bytes) {
    const std::string line = platform::hexText(bytes) + "\n";
    ASSERT_EQ(::write(program_.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Seals `count` frames, has the peer open each and seal it back, and opens the answers: both
  // directions' sequence numbers must agree from 0 on.
  void echo(SecureChannel& channel, int count) {
    for (int i = 0; i < count; ++i) {
      const Bytes frame = TrustFrame{TrustFrame::tabMessage, Bytes(static_cast<std::size_t>(i * 50), 'x')}.encoded();
      send(channel.seal(frame).value());
      auto answer = channel.open(receive());
      ASSERT_TRUE(answer) << i;
      EXPECT_EQ(*answer, frame);
    }
    EXPECT_EQ(channel.sent(), static_cast<std::uint64_t>(count));
    EXPECT_EQ(channel.received(), static_cast<std::uint64_t>(count));
  }

 private:
  platform::testing::RunningProgram program_;
};

TEST(TrustHandshake, CompletesWithAPythonExtension) {
  const auto device = signer();
  TrustServerHandshake server(device, P256PrivateKey::generate());
  PythonPeer extension({"extension"});
  const Bytes identity = extension.receive();
  const Bytes m1 = extension.receive();
  ASSERT_EQ(m1.size(), Trust::m1Bytes);
  const Bytes m2 = server.receiveHello(m1).value();
  extension.send(m2);
  EXPECT_EQ(extension.receive(), Bytes(device->publicKey().begin(), device->publicKey().end()));
  const Bytes m3 = extension.receive();
  ASSERT_EQ(m3.size(), Trust::m3Bytes);
  const auto key = server.receiveAuth(m3);
  ASSERT_TRUE(key) << key.error().description();
  EXPECT_EQ(Bytes(key->begin(), key->end()), identity);
  auto finish = server.finish(TrustStatus::accepted).value();
  extension.send(finish.message);
  EXPECT_EQ(extension.receive(), Bytes{0});
  extension.echo(*finish.channel, 3);
}

TEST(TrustHandshake, CompletesWithAPythonApplication) {
  const auto identity = signer();
  TrustClientHandshake client(identity, P256PrivateKey::generate());
  PythonPeer application({"application", "0"});
  const Bytes device = application.receive();
  application.send(client.hello());
  const Bytes m2 = application.receive();
  ASSERT_EQ(m2.size(), Trust::m2Bytes);
  const auto seen = client.receiveServerHello(m2);
  ASSERT_TRUE(seen) << seen.error().description();
  EXPECT_EQ(Bytes(seen->begin(), seen->end()), device);
  application.send(client.auth().value());
  EXPECT_EQ(application.receive(), Bytes(identity->publicKey().begin(), identity->publicKey().end()));
  const Bytes m4 = application.receive();
  ASSERT_EQ(m4.size(), Trust::m4Bytes);
  auto verdict = client.receiveFinish(m4).value();
  ASSERT_EQ(verdict.status, TrustStatus::accepted);
  application.echo(*verdict.channel, 3);
}

TEST(TrustHandshake, PythonPeersThatBreakTheRulesAreRefused) {
  {
    // An extension that signs m1 and m2's clear head only, leaving out m2's sealed part.
    TrustServerHandshake server(signer(), P256PrivateKey::generate());
    PythonPeer extension({"extension", "wrong-transcript"});
    extension.receive();
    extension.send(server.receiveHello(extension.receive()).value());
    extension.receive();
    EXPECT_EQ(server.receiveAuth(extension.receive()).error(), TrustError::of(Kind::badSignature));
    EXPECT_EQ(server.finish(TrustStatus::accepted).error(), TrustError::of(Kind::outOfOrder));
  }
  {
    // An application whose verdict byte is 3.
    TrustClientHandshake client(signer(), P256PrivateKey::generate());
    PythonPeer application({"application", "3"});
    application.receive();
    application.send(client.hello());
    ASSERT_TRUE(client.receiveServerHello(application.receive()));
    application.send(client.auth().value());
    application.receive();
    EXPECT_EQ(client.receiveFinish(application.receive()).error(), TrustError::malformed("status"));
  }
}

}  // namespace
}  // namespace tamsel::tab_captions
