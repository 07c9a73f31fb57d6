#pragma once
// Nodes on fake connections for RelaySessions, without sockets: each connection keeps what the relay
// sent it and whether it was closed or trusted, and a node key signs the challenge it was sent. The
// relay's tests and its hello-sequence fuzz target drive the sessions with them.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/quic/node_identity.h"
#include "link/quic/relay_frames.h"
#include "link/relay/relay_sessions.h"
#include "platform/os/clock.h"
#include "platform/os/pre_trust_guard.h"

namespace tamsel::link::relay::testing {

class FakeConnection final : public platform::net::WebSocketConnection {
 public:
  FakeConnection(std::uint64_t id, const std::string& address) : id_(id), address_(*platform::net::SocketAddress::parse(address)) {}

  std::uint64_t id() const override { return id_; }
  const platform::net::SocketAddress& remoteAddress() const override { return address_; }
  void send(std::vector<std::uint8_t> message, Opcode, SendCompletion done) override {
    sent.push_back(std::move(message));
    if (done) done({});
  }
  void close(std::uint16_t code) override {
    if (!closeCode) closeCode = code;
  }
  void trusted() override { isTrusted = true; }

  // The nonce of the challenge it was sent first.
  std::vector<std::uint8_t> nonce() const {
    if (sent.empty()) return {};
    const auto challenge = quic::decodeRelayFrame(sent.front());
    return challenge && challenge->kind == quic::RelayFrameKind::challenge ? challenge->body : std::vector<std::uint8_t>{};
  }
  bool welcomed() const {
    for (const auto& message : sent) {
      if (!message.empty() && message[0] == static_cast<std::uint8_t>(quic::RelayFrameKind::welcome)) return true;
    }
    return false;
  }

  std::vector<std::vector<std::uint8_t>> sent;
  std::optional<std::uint16_t> closeCode;  // the first close the relay asked for
  bool isTrusted = false;

 private:
  std::uint64_t id_;
  platform::net::SocketAddress address_;
};

// A node's key: its id, and its hello for a connection's challenge.
struct NodeKey {
  std::array<std::uint8_t, 32> secret{};

  explicit NodeKey(std::uint8_t seed) {
    secret.fill(seed);
    secret[0] ^= 0x5a;
  }
  EndpointID id() const { return quic::endpointIdOfSecret(secret); }
  std::vector<std::uint8_t> hello(const FakeConnection& connection) const {
    const auto signature = quic::signWithSecret(secret, quic::relayHelloMessage(connection.nonce()));
    return quic::encodeRelayFrame({quic::RelayFrameKind::hello, id().bytes(), {signature.begin(), signature.end()}});
  }
};

// Sessions under small limits, with their pre-trust guard on a manual clock.
struct FakeRelay {
  explicit FakeRelay(RelayLimits limits = {.nodes = 8, .nodesPerSource = 3})
      : guard(std::make_shared<platform::PreTrustGuard>("relay", platform::PreTrustGuard::Limits{}, clock,
                                                        [this](const std::string& line) { lines.push_back(line); })),
        sessions(limits, 4, [this](const std::string& line) { lines.push_back(line); }, guard) {}

  std::shared_ptr<FakeConnection> open(const std::string& address) {
    auto connection = std::make_shared<FakeConnection>(nextId++, address);
    sessions.opened(connection);
    return connection;
  }

  std::vector<std::string> lines;  // what the guard and the sessions logged
  platform::ManualClock clock;
  std::shared_ptr<platform::PreTrustGuard> guard;
  RelaySessions sessions;
  std::uint64_t nextId = 1;
};

}  // namespace tamsel::link::relay::testing
