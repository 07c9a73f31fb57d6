#include "link/native/node.h"

#include <thread>

#include "link/native/accept_loop.h"
#include "link/native/log_forwarding.h"
#include "link/native/node_identity.h"
#include "platform/net/lan_addresses.h"

namespace tamsel::link::native {

namespace net = platform::net;
using Clock = std::chrono::steady_clock;

std::expected<std::unique_ptr<Node>, std::string> Node::bind(std::span<const std::uint8_t, 32> secret, const BindConfig& config) {
  std::unique_ptr<Node> node(new Node(endpointIdOfSecret(secret), config));
  QuicEndpoint::IncomingHandler incoming;
  if (config.accept) {
    incoming = acceptLoop(node->policy_, node->queue_);
  } else {
    node->queue_->close();
  }
  const bool direct = !config.relayOnly;
  auto endpoint = QuicEndpoint::bind(secret, direct ? config.port : 0, direct, incoming, config.idleTimeout);
  if (!endpoint && direct && config.port != 0) {
    emitLog(LogLevel::warn, logTarget, "fixed port unavailable; binding a random one",
            {{"port", config.port}, {"error", endpoint.error().description()}});
    endpoint = QuicEndpoint::bind(secret, 0, direct, incoming, config.idleTimeout);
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
  if (relaysEnabled()) {
    // No relay client is built yet, so a home relay never comes: the wait runs out.
    std::this_thread::sleep_for(wait);
    emitLog(LogLevel::warn, logTarget, "no home relay yet; ticket has direct addresses only", {{"wait_ms", wait.count()}});
  }
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    if (config_.relayOnly || !address().addrs.empty() || Clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

NodeTicket Node::address() const {
  NodeTicket ticket{id_, {}, {}};
  for (const auto& bound : endpoint_->localAddresses()) {
    for (const auto& address : net::lanAddresses(bound.port())) {
      if (address.isV6() == bound.isV6()) ticket.addrs.push_back(address);
    }
  }
  return ticket;
}

std::expected<std::shared_ptr<QuicConnection>, LinkError> Node::connect(const NodeTicket& ticket, Deadline deadline) {
  const auto start = Clock::now();
  auto connection = endpoint_->connect(ticket.id, ticket.addrs, deadline);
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

}  // namespace tamsel::link::native
