#pragma once
// RelaySessions: the relay's book of its connections, apart from the sockets (the server hands it
// each connection's open, messages and close): the challenge and proof of each, the frames between
// proved nodes, and the counts the caps on proved nodes are held to.
//
// Every connection is counted once, whatever the order of hellos, closes and replacements: it is
// counted at its proof, under its source, and given back at its close. A connection that a later
// proof of its id replaces is marked replaced, not cleared: it stays counted until it closes, and no
// frame on it is served any more. A hello on a connection already proved or replaced is refused, so
// an earlier hello still in flight on a replaced connection cannot count it again. The totals equal
// what is open at every moment; debug builds check them against the connections after each change.
//
// Threads: any; the tables are under one lock, which is not held while a signature is checked, a
// frame is sent or a connection is closed.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "link/quic/relay_frames.h"
#include "link/relay/relay_server.h"
#include "link/transport/endpoint_id.h"
#include "platform/net/websocket_server.h"
#include "platform/os/line_throttle.h"
#include "platform/os/pre_trust_guard.h"
#include "platform/os/refusal_tally.h"

namespace tamsel::link::relay {

class RelaySessions {
 public:
  using Counts = RelayCounts;

  // `refusals` is the server's guard at accept; its clock times the lines.
  RelaySessions(RelayLimits limits, std::size_t queueLimit, std::function<void(const std::string&)> log,
                std::shared_ptr<platform::PreTrustGuard> refusals);

  // A connection whose upgrade was accepted: it is sent its challenge.
  void opened(const std::shared_ptr<platform::net::WebSocketConnection>& connection);
  // One message from the connection: a hello proves it; once proved, datagrams, batches and offers
  // go to the node they name.
  void received(platform::net::WebSocketConnection& connection, std::span<const std::uint8_t> message);
  // The connection has ended: what it held is given back.
  void closed(platform::net::WebSocketConnection& connection);

  // The counts the caps are held to.
  Counts counts() const;
  // Whether they equal the same counted afresh from the connections, and each id's connection is a
  // proved one under that id: what holds at every moment.
  bool consistent() const;

 private:
  using Nonce = std::array<std::uint8_t, quic::RelayFrame::nonceBytes>;
  enum class Stage { unproved, proved, replaced };
  struct Session {
    std::weak_ptr<platform::net::WebSocketConnection> connection;
    Nonce nonce{};
    Stage stage = Stage::unproved;
    std::optional<EndpointID> id;  // proved or replaced: the id it proved
    std::string source;            // proved or replaced: the source group it is counted under
    std::shared_ptr<std::atomic<std::size_t>> backlog = std::make_shared<std::atomic<std::size_t>>(0);
  };

  void prove(platform::net::WebSocketConnection& connection, const quic::RelayFrame& frame, const Nonce& nonce);
  void forward(quic::RelayFrame frame, const Session& from, std::unique_lock<std::mutex> guard);
  void refuse(platform::net::WebSocketConnection& connection, const std::string& why);
  Counts recountedLocked() const;
  bool consistentLocked() const;

  const RelayLimits limits_;
  const std::size_t queueLimit_;
  const std::function<void(const std::string&)> log_;
  const std::shared_ptr<platform::PreTrustGuard> refusals_;
  platform::LineThrottle lines_;  // the other lines a node can cause
  platform::RefusalTally refused_;  // the refusals after the upgrade, apart from the guard's at accept

  mutable std::mutex lock_;
  std::unordered_map<std::uint64_t, Session> sessions_;  // by connection id
  std::unordered_map<EndpointID, std::uint64_t> byId_;   // each proved id's connection
  Counts counts_;
};

}  // namespace tamsel::link::relay
