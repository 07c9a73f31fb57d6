#include "link/quic/node.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "link/quic/accept_loop.h"
#include "link/quic/log_forwarding.h"
#include "link/quic/node_identity.h"
#include "link/quic/relay_url.h"
#include "platform/os/clock_wait.h"

namespace tamsel::link::quic {

namespace net = platform::net;
using Clock = std::chrono::steady_clock;

std::optional<std::string> defaultRelay() {
  const char* setting = std::getenv("TAMSEL_LINK_RELAY");
  if (setting == nullptr || *setting == '\0') return std::nullopt;
  auto relay = parseRelayURL(setting);
  if (!relay) {
    emitLog(LogLevel::warn, logTarget, "ignoring TAMSEL_LINK_RELAY", {{"error", relay.error()}});
    return std::nullopt;
  }
  return *relay;
}

std::expected<std::unique_ptr<Node>, std::string> Node::bind(platform::Clock& clock, std::span<const std::uint8_t, 32> secret,
                                                              const BindConfig& config) {
  std::unique_ptr<Node> node(new Node(clock, endpointIdOfSecret(secret), config));
  if (!config.relay && !config.noRelay) node->config_.relay = defaultRelay();
  QuicEndpoint::IncomingHandler incoming;
  if (config.accept) {
    incoming = acceptLoop(node->policy_, node->queue_);
  } else {
    node->queue_->close();
  }
  const bool direct = !config.relayOnly;
  const auto relay = node->relaysEnabled() ? node->config_.relay : std::nullopt;
  auto endpoint = QuicEndpoint::bind(secret, direct ? config.port : 0, direct, incoming, config.idleTimeout, relay);
  if (!endpoint && direct && config.port != 0) {
    emitLog(LogLevel::warn, logTarget, "fixed port unavailable; binding a random one",
            {{"port", config.port}, {"error", endpoint.error().description()}});
    endpoint = QuicEndpoint::bind(secret, 0, direct, incoming, config.idleTimeout, relay);
  }
  if (!endpoint) return std::unexpected(endpoint.error().description());
  node->endpoint_ = std::move(*endpoint);
  return node;
}

Node::~Node() {
  endpoint_->close();
  queue_->close();
}

std::unique_ptr<Link> Node::accept() { return queue_->pop(); }

void Node::ticket(std::chrono::milliseconds wait) {
  if (relaysEnabled() && !endpoint_->relay()->waitOnline(Clock::now() + wait)) {
    emitLog(LogLevel::warn, logTarget, "no home relay yet; ticket has direct addresses only", {{"wait_ms", wait.count()}});
  }
  if (config_.relayOnly) return;
  // Interfaces tell no change of address, so they are looked at again every 20 ms.
  const auto deadline = clock_.now() + std::chrono::seconds(2);
  std::mutex idle;
  std::condition_variable_any never;
  while (address().addrs.empty() && clock_.now() < deadline) {
    std::unique_lock lock(idle);
    platform::waitUntil(never, lock, clock_, std::min(deadline, clock_.now() + std::chrono::milliseconds(20)),
                        [] { return false; });
  }
}

std::optional<std::string> Node::homeRelay() const {
  const RelayClient* relay = endpoint_->relay();
  if (relay == nullptr || !relay->online()) return std::nullopt;
  return relay->url();
}

NodeTicket Node::address() const {
  NodeTicket ticket{id_, {}, {}};
  if (auto relay = homeRelay()) ticket.relays.push_back(std::move(*relay));
  ticket.addrs = endpoint_->interfaceAddresses();
  return ticket;
}

std::expected<Conn, LinkError> Node::connect(const NodeTicket& ticket, Deadline deadline) {
  const auto start = Clock::now();
  auto connection = endpoint_->connect(ticket.id, ticket.relays, ticket.addrs, deadline);
  if (!connection) return connection;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  emitLog(LogLevel::info, logTarget, "connected",
          {{"remote", remoteField(ticket.id)}, {"connect_ms", took.count()}, {"path", (*connection)->pathText()}});
  return connection;
}

void Node::close() {
  endpoint_->close();
  queue_->close();
}

}  // namespace tamsel::link::quic
