#include "link/relay/relay_server.h"

#include <sys/resource.h>

#include "link/quic/relay_frames.h"
#include "link/relay/relay_sessions.h"

namespace tamsel::link::relay {

namespace net = platform::net;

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
  auto sessions = std::make_shared<RelaySessions>(limits, options.queueLimit, options.log, serverOptions.preTrust);
  serverOptions.closeDeadline = limits.closeDeadline;
  serverOptions.trustedIdle = limits.idleTimeout;
  serverOptions.descriptorBudget = limits.descriptors ? limits.descriptors : defaultDescriptorBudget();
  net::WebSocketHandlers handlers;
  handlers.onOpen = [sessions](const std::shared_ptr<net::WebSocketConnection>& connection, const net::HttpRequestHead&) {
    sessions->opened(connection);
  };
  handlers.onMessage = [sessions](net::WebSocketConnection& connection, std::vector<std::uint8_t> message,
                                  net::WebSocketConnection::Opcode) { sessions->received(connection, message); };
  handlers.onClose = [sessions](net::WebSocketConnection& connection, const std::optional<net::NetError>&) { sessions->closed(connection); };
  auto server = net::WebSocketServer::start(io, std::move(serverOptions), std::move(handlers));
  if (!server) return std::unexpected(server.error());
  std::unique_ptr<RelayServer> relay(new RelayServer());
  relay->tls_ = options.tls.has_value();
  relay->sessions_ = std::move(sessions);
  relay->server_ = std::move(*server);
  return relay;
}

RelayServer::~RelayServer() { stop(); }

const net::SocketAddress& RelayServer::localAddress() const { return server_->localAddress(); }

std::string RelayServer::url() const { return (tls_ ? "wss://" : "ws://") + localAddress().text() + "/"; }

RelayCounts RelayServer::counts() const { return sessions_->counts(); }

bool RelayServer::consistent() const { return sessions_->consistent(); }

void RelayServer::stop() { server_->stop(); }

}  // namespace tamsel::link::relay
