// The handshake and channel as a hostile peer drives them: the input is cut into the peer's
// messages (m1 and m3 to our server, m2 and m4 to a client) and sealed units. Contract: no crash and
// no step that fails changes its handshake (the well-formed message that follows still succeeds);
// nothing forged opens.
#include <algorithm>

#include "fuzz/support/fuzz_target.h"
#include "tab-captions/trust/trust_handshake.h"

namespace {

using namespace tamsel::tab_captions;
using tamsel::platform::P256PrivateKey;

// Fixed keys, so that a finding replays.
P256PrivateKey key(std::uint8_t seed) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(seed);
  return P256PrivateKey::fromRaw(raw).value();
}

ByteView piece(std::span<const std::uint8_t>& input, std::size_t wanted) {
  const std::size_t n = std::min(wanted, input.size());
  ByteView out = input.first(n);
  input = input.subspan(n);
  return out;
}

// Made once, for every run.
const auto device = std::make_shared<SoftwareSigner>(key(1));
const auto identity = std::make_shared<SoftwareSigner>(key(2));
const P256PrivateKey serverEphemeral = key(3), clientEphemeral = key(4);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  std::span<const std::uint8_t> input(data, size);
  if (input.empty()) return 0;
  // The first byte's low bits shorten or lengthen each message by a few bytes, to reach the size checks.
  const std::size_t slack = input[0] & 3;
  input = input.subspan(1);

  TrustServerHandshake server(device, serverEphemeral, TrustRandom{});
  TrustClientHandshake client(identity, clientEphemeral, TrustRandom{});
  const Bytes m1 = client.hello();

  // Our server against a forged hello, then (with the real hello) a forged auth.
  const ByteView forgedHello = piece(input, Trust::m1Bytes - 1 + slack);
  TrustServerHandshake probe = server;
  if (!probe.receiveHello(forgedHello)) TAMSEL_CHECK(probe.receiveHello(m1).has_value(), "a failed hello changed the server");
  const Bytes m2 = server.receiveHello(m1).value();
  // Only a holder of an identity key signs a ClientAuth: one that passes carries a key that signed it.
  TrustServerHandshake authProbe = server;
  const auto forgedAuth = authProbe.receiveAuth(piece(input, Trust::m3Bytes - 1 + slack));
  TAMSEL_CHECK(!forgedAuth.has_value() || *forgedAuth == identity->publicKey(), "a forged ClientAuth was accepted");

  // A client against a forged server hello and a forged finish.
  TrustClientHandshake clientProbe = client;
  const auto forgedDevice = clientProbe.receiveServerHello(piece(input, Trust::m2Bytes - 1 + slack));
  TAMSEL_CHECK(!forgedDevice.has_value() || *forgedDevice == device->publicKey(), "a forged ServerHello was accepted");
  if (!forgedDevice) TAMSEL_CHECK(clientProbe.receiveServerHello(m2).has_value(), "a failed ServerHello changed the client");
  const Bytes m3 = clientProbe.auth().value();
  const auto extension = server.receiveAuth(m3);
  TAMSEL_CHECK(extension.has_value() && *extension == identity->publicKey(), "the real ClientAuth was refused");

  // A finish opens only when it is one the server made (a replay of the deterministic m4).
  const ByteView forgedFinish = piece(input, Trust::m4Bytes - 1 + slack);
  if (clientProbe.receiveFinish(forgedFinish)) {
    bool made = false;
    for (auto status : {TrustStatus::accepted, TrustStatus::unknownKey, TrustStatus::cannotCheck}) {
      made = made || std::ranges::equal(server.finish(status).value().message, forgedFinish);
    }
    TAMSEL_CHECK(made, "a forged ServerFinish was accepted");
  }

  // A forged unit never opens on the channel.
  auto channel = server.finish(TrustStatus::accepted).value().channel.value();
  while (!input.empty()) {
    const std::size_t length = input[0];
    input = input.subspan(1);
    TAMSEL_CHECK(!channel.open(piece(input, length)).has_value(), "a forged sealed unit opened");
    TAMSEL_CHECK(channel.received() == 0, "a failed open moved the sequence");
  }
  return 0;
}
