#pragma once
// The relay server that `tamsel-relay` runs: a WebSocket server (platform/net) through which link
// nodes that cannot reach each other directly exchange datagrams. A node connects, proves its
// endpoint id by signing the relay's fresh nonce with its Ed25519 key and is welcomed with the
// address the relay sees it from; from then on it sends datagrams and direct-address offers to other
// nodes by their ids, and the relay hands each to that node with the sender's id in its place. QUIC
// runs end to end inside those datagrams, so the relay never sees plaintext.
//
// A connection that has not proved its node's key is untrusted: at most `limits.untrusted` at once
// and `limits.untrustedPerSource` from one source (an IPv4 address, an IPv6 /64; more are closed at
// accept), closed `limits.proofTimeout` after its accept (TLS, the upgrade and the proof all within
// it), its frames at most `untrustedFrameBytes`. Proved nodes are bounded too: `limits.nodes` in all
// and `limits.nodesPerSource` from one source (past them a proof is refused with 1008), one
// connection per node id, and a node from which nothing arrives for `limits.idleTimeout` (no frame,
// not even the ping the nodes send while idle) is closed. The connections held at once stay within a
// descriptor budget below the process's limit: at the budget a new connection displaces the oldest
// untrusted one. A close the relay begins waits `limits.closeDeadline` for the node's answer.
// Refusals are logged at most once a minute, at accept and after the upgrade apart, each line counting
// its refusals by reason and by source.
//
// Only nodes that proved their key are served, each under that key's id alone; a frame for an id
// that is not connected is dropped, and so is one whose receiver already has `queueLimit` frames
// waiting to be written. A node that connects again under its id replaces its earlier connection,
// which stays counted until it has closed; a second hello on a connection is refused. Each
// connection is counted once whatever the order of hellos, closes and replacements
// (relay_sessions.h keeps the counts).
//
// When the untrusted places are full, a newcomer from a source holding less than its share (the
// untrusted places over the sources holding them, its own counted) displaces the oldest untrusted
// connection of the source holding the most, so no set of sources can keep out one more.
//
// The handlers run on each connection's strand; the server's tables are under one lock, which is not
// held while a frame is sent.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/net_error.h"
#include "platform/net/socket_address.h"
#include "platform/net/websocket_server.h"
#include "platform/os/clock.h"

namespace boost::asio {
class io_context;
}

namespace tamsel::link::relay {

// The relay's limits (tamsel-relay's options; link/relay/README.md gives the defaults and why).
struct RelayLimits {
  std::size_t untrusted = 256;
  std::size_t untrustedPerSource = 16;
  std::size_t nodes = 16'384;
  std::size_t nodesPerSource = 64;
  platform::Clock::Duration proofTimeout = std::chrono::seconds(10);
  platform::Clock::Duration closeDeadline = std::chrono::seconds(2);
  platform::Clock::Duration idleTimeout = std::chrono::seconds(60);
  std::size_t descriptors = 0;  // 0: the process's descriptor limit (RLIMIT_NOFILE) less 64
};

struct RelayServerOptions {
  platform::net::SocketAddress address = platform::net::SocketAddress::loopbackV4(0);
  std::optional<platform::net::TlsFiles> tls;  // serve wss:// with this certificate; ws:// without
  std::size_t queueLimit = 512;  // frames waiting for one receiver
  std::function<void(const std::string&)> log;  // one line per event, when set
  platform::Clock* clock = nullptr;              // times the deadlines; none: the monotonic clock
  RelayLimits limits;
};

// The proved connections counted: in all, and by source group.
struct RelayCounts {
  std::size_t nodes = 0;
  std::map<std::string, std::size_t> bySource;
  bool operator==(const RelayCounts&) const = default;
};

class RelaySessions;

class RelayServer {
 public:
  static constexpr std::size_t untrustedFrameBytes = 1'024;  // a hello is its id and a signature

  static std::expected<std::unique_ptr<RelayServer>, platform::net::NetError> start(boost::asio::io_context& io,
                                                                                   RelayServerOptions options);
  ~RelayServer();  // stops
  const platform::net::SocketAddress& localAddress() const;
  // "ws://127.0.0.1:40123/" ("wss://…" with TLS): what nodes are bound with.
  std::string url() const;
  // Stops accepting and closes every node's connection. Any thread.
  void stop();
  // The proved nodes counted (tests); whether those counts equal what is open.
  RelayCounts counts() const;
  bool consistent() const;

 private:
  RelayServer() = default;
  bool tls_ = false;
  std::shared_ptr<RelaySessions> sessions_;
  std::unique_ptr<platform::net::WebSocketServer> server_;
};

}  // namespace tamsel::link::relay
