#include "link/relay/relay_server.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <sys/resource.h>

#include "link/quic/relay_frames.h"
#include "link/transport/endpoint_id.h"
#include "platform/os/ed25519.h"
#include "platform/os/line_throttle.h"
#include "platform/os/p256.h"

namespace tamsel::link::relay {

namespace net = platform::net;
using quic::RelayFrame;
using quic::RelayFrameKind;

namespace {

// What a node's connection needs to be closed with when it breaks the protocol (policy violation).
constexpr std::uint16_t refusedCode = 1008;

struct Session {
  std::weak_ptr<net::WebSocketConnection> connection;
  std::array<std::uint8_t, RelayFrame::nonceBytes> nonce{};
  std::optional<EndpointID> id;  // once proved
  std::shared_ptr<std::atomic<std::size_t>> backlog = std::make_shared<std::atomic<std::size_t>>(0);
  std::string source;  // its source group, once counted among the proved nodes
};

}  // namespace

struct RelayServer::State {
  explicit State(RelayServerOptions options) : options(std::move(options)) {}

  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  void opened(const std::shared_ptr<net::WebSocketConnection>& connection) {
    Session session;
    session.connection = connection;
    platform::secureRandom(session.nonce);
    {
      std::lock_guard guard(lock);
      sessions[connection->id()] = session;
    }
    connection->send(quic::encodeRelayFrame({RelayFrameKind::challenge, {}, {session.nonce.begin(), session.nonce.end()}}),
                     net::WebSocketConnection::Opcode::binary);
  }

  void received(net::WebSocketConnection& connection, std::span<const std::uint8_t> message) {
    auto frame = quic::decodeRelayFrame(message);
    if (!frame) return refuse(connection, frame.error());
    std::unique_lock guard(lock);
    const auto found = sessions.find(connection.id());
    if (found == sessions.end()) return;
    Session& session = found->second;
    if (!session.id) {
      guard.unlock();
      return prove(connection, *frame, session.nonce);
    }
    if (frame->kind != RelayFrameKind::datagram && frame->kind != RelayFrameKind::batch && frame->kind != RelayFrameKind::offer) return;
    const auto to = EndpointID::fromBytes(frame->peer);
    const auto receiver = byId.find(*to);
    if (receiver == byId.end()) return;  // not connected: dropped
    const auto target = sessions.find(receiver->second);
    if (target == sessions.end()) return;
    auto peer = target->second.connection.lock();
    auto backlog = target->second.backlog;
    const std::vector<std::uint8_t> from = session.id->bytes();
    guard.unlock();
    if (!peer || backlog->load() >= options.queueLimit) return;
    ++*backlog;
    frame->peer = from;
    peer->send(quic::encodeRelayFrame(*frame), net::WebSocketConnection::Opcode::binary,
               [backlog](std::expected<void, net::NetError>) { --*backlog; });
  }

  // A node's hello: its id, and its signature of this connection's nonce under that id's key.
  void prove(net::WebSocketConnection& connection, const RelayFrame& frame, std::span<const std::uint8_t> nonce) {
    if (frame.kind != RelayFrameKind::hello) return refuse(connection, "a frame before the node proved its id");
    const auto id = EndpointID::fromBytes(frame.peer);
    if (!platform::Ed25519PublicKey(frame.peer).isValidSignature(frame.body, quic::relayHelloMessage(nonce))) {
      return refuse(connection, "the signature does not prove id " + id->shortText());
    }
    std::shared_ptr<net::WebSocketConnection> replaced;
    const std::string source = connection.remoteAddress().sourceGroup();
    {
      std::unique_lock guard(lock);
      const auto found = sessions.find(connection.id());
      if (found == sessions.end()) return;
      const auto limits = options.limits;
      if (provedNodes >= limits.nodes) {
        guard.unlock();
        return refuse(connection, std::to_string(limits.nodes) + " nodes served, the most it serves");
      }
      if (auto& fromSource = nodesBySource[source]; fromSource >= limits.nodesPerSource) {
        guard.unlock();
        return refuse(connection, std::to_string(limits.nodesPerSource) + " nodes from " + source + ", the most it serves from one source");
      } else {
        ++fromSource;
        ++provedNodes;
        found->second.source = source;
      }
      found->second.id = *id;
      if (auto earlier = byId.find(*id); earlier != byId.end() && earlier->second != connection.id()) {
        if (auto old = sessions.find(earlier->second); old != sessions.end()) {
          replaced = old->second.connection.lock();
          old->second.id.reset();
        }
      }
      byId[*id] = connection.id();
    }
    if (replaced) replaced->close();
    const std::string observed = connection.remoteAddress().text();
    connection.trusted();
    // Proofs are cheap (a node's key is one it made itself): a line a minute, with a count.
    if (auto line = lines->sample("online", "node " + id->shortText() + " online from " + observed)) log(*line);
    connection.send(quic::encodeRelayFrame({RelayFrameKind::welcome, {}, {observed.begin(), observed.end()}}),
                    net::WebSocketConnection::Opcode::binary);
  }

  // A line at most once a minute, with the latest refusal and the count since the last line.
  void refuse(net::WebSocketConnection& connection, const std::string& why) {
    if (auto count = refusals->countRefusal()) {
      log("refused " + connection.remoteAddress().text() + ": " + why +
          (*count > 1 ? " (" + std::to_string(*count) + " refusals since the last such line)" : ""));
    }
    connection.close(refusedCode);
  }

  void closed(net::WebSocketConnection& connection) {
    std::lock_guard guard(lock);
    const auto found = sessions.find(connection.id());
    if (found == sessions.end()) return;
    if (found->second.id) {
      if (auto entry = byId.find(*found->second.id); entry != byId.end() && entry->second == connection.id()) byId.erase(entry);
    }
    if (!found->second.source.empty()) {
      --provedNodes;
      if (auto counted = nodesBySource.find(found->second.source); counted != nodesBySource.end() && --counted->second == 0) {
        nodesBySource.erase(counted);
      }
    }
    sessions.erase(found);
  }

  const RelayServerOptions options;
  std::mutex lock;
  std::unordered_map<std::uint64_t, Session> sessions;  // by connection id
  std::unordered_map<EndpointID, std::uint64_t> byId;   // proved nodes' connections
  std::unordered_map<std::string, std::size_t> nodesBySource;  // proved nodes' connections by source group
  std::size_t provedNodes = 0;
  std::shared_ptr<platform::PreTrustGuard> refusals;  // counts the refusals' log lines
  std::unique_ptr<platform::LineThrottle> lines;       // the other lines a node can cause
};

namespace {

// The process's descriptor limit less what the process needs besides connections.
std::size_t defaultDescriptorBudget() {
  constexpr std::size_t reserve = 64;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65'536;
  return limit.rlim_cur > 2 * reserve ? limit.rlim_cur - reserve : limit.rlim_cur / 2;
}

}  // namespace

std::expected<std::unique_ptr<RelayServer>, net::NetError> RelayServer::start(boost::asio::io_context& io, RelayServerOptions options) {
  auto state = std::make_shared<State>(options);
  net::WebSocketServerOptions serverOptions;
  serverOptions.address = options.address;
  serverOptions.tls = options.tls;
  // No node has more to say at once than a full batch: larger messages close the connection (1009),
  // which bounds what a receiver's backlog can hold.
  serverOptions.maximumMessageBytes = quic::relayMessageLimit;
  // Nodes present this origin; no web page can, so browsers cannot use the relay.
  serverOptions.allowedOrigins = {"tamsel-link"};
  const auto& limits = options.limits;
  serverOptions.preTrust = std::make_shared<platform::PreTrustGuard>(
      "relay",
      platform::PreTrustGuard::Limits{.connections = limits.untrusted, .deadline = limits.proofTimeout, .frameBytes = untrustedFrameBytes,
                                      .perSource = limits.untrustedPerSource},
      options.clock ? *options.clock : platform::Clock::monotonic(), options.log);
  state->refusals = serverOptions.preTrust;
  state->lines = std::make_unique<platform::LineThrottle>(options.clock ? *options.clock : platform::Clock::monotonic());
  serverOptions.closeDeadline = limits.closeDeadline;
  serverOptions.trustedIdle = limits.idleTimeout;
  serverOptions.descriptorBudget = limits.descriptors ? limits.descriptors : defaultDescriptorBudget();
  net::WebSocketHandlers handlers;
  handlers.onOpen = [state](const std::shared_ptr<net::WebSocketConnection>& connection, const net::HttpRequestHead&) {
    state->opened(connection);
  };
  handlers.onMessage = [state](net::WebSocketConnection& connection, std::vector<std::uint8_t> message,
                               net::WebSocketConnection::Opcode) { state->received(connection, message); };
  handlers.onClose = [state](net::WebSocketConnection& connection, const std::optional<net::NetError>&) { state->closed(connection); };
  auto server = net::WebSocketServer::start(io, std::move(serverOptions), std::move(handlers));
  if (!server) return std::unexpected(server.error());
  std::unique_ptr<RelayServer> relay(new RelayServer());
  relay->state_ = std::move(state);
  relay->server_ = std::move(*server);
  return relay;
}

RelayServer::~RelayServer() { stop(); }

const net::SocketAddress& RelayServer::localAddress() const { return server_->localAddress(); }

std::string RelayServer::url() const { return (state_->options.tls ? "wss://" : "ws://") + localAddress().text() + "/"; }

void RelayServer::stop() { server_->stop(); }

}  // namespace tamsel::link::relay
