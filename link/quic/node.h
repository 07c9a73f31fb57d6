#pragma once
// A bound link node: its QUIC endpoint from the node's secret, with the fallback from a fixed port
// to one the system chooses, its admission policy, the accept loop that admits incoming
// connections and queues their streams as links, and its own ticket.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "link/quic/accept_queue.h"
#include "link/quic/admission_policy.h"
#include "link/quic/link_error.h"
#include "link/quic/node_ticket.h"
#include "link/quic/quic_endpoint.h"
#include "platform/os/clock.h"

namespace tamsel::link::quic {

// The relays a node uses when its bind names none (and relays are not switched off): the one of the
// setting TAMSEL_LINK_RELAY, else none. There are no built-in relays; users run their own
// (tamsel-relay), as with TURN servers.
std::optional<std::string> defaultRelay();

struct BindConfig {
  std::optional<std::string> relay = std::nullopt;  // a relay server in place of the default ones
  std::uint16_t port = 0;            // 0: the system chooses
  bool accept = false;               // serve incoming connections
  bool noRelay = false;              // no relay server at all
  bool relayOnly = false;            // no direct UDP paths
  // A connection whose peer stays silent this long ends (the shorter of the two sides' wins).
  std::chrono::milliseconds idleTimeout{10000};
};

class Node {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // The bound node, or the text of the bind failure. A taken fixed port is logged ("fixed port
  // unavailable; binding a random one") and the system's choice bound instead. `clock` times the
  // ticket's wait for direct addresses and must outlive the node.
  static std::expected<std::unique_ptr<Node>, std::string> bind(platform::Clock& clock,
                                                                std::span<const std::uint8_t, 32> secret,
                                                                const BindConfig& config);
  ~Node();

  const EndpointID& id() const { return id_; }
  const BindConfig& config() const { return config_; }
  AdmissionPolicy& policy() { return *policy_; }
  std::vector<platform::net::SocketAddress> boundAddresses() const { return endpoint_->localAddresses(); }

  // The next admitted incoming link, waiting for one; null once the node closed (or never accepted).
  std::unique_ptr<Link> accept();
  // Links queued for accept() now (at most AcceptQueue::capacity).
  std::size_t readyLinks() const { return queue_->ready(); }
  // Waits (at most `wait`) for a home relay when relays are in use, then up to 2 seconds for a
  // direct address (on the node's clock) when direct paths are.
  void ticket(std::chrono::milliseconds wait);
  // The URL of the relay server the node is connected to, if it is.
  std::optional<std::string> homeRelay() const;
  // The node's current address as a ticket: its home relay and its interfaces' addresses.
  NodeTicket address() const;

  // A connection to the ticket's node within the deadline ("connect timed out").
  std::expected<Conn, LinkError> connect(const NodeTicket& ticket, Deadline deadline);

  // Closes the endpoint and every connection; blocked accepts then return null.
  void close();

 private:
  Node(platform::Clock& clock, const EndpointID& id, const BindConfig& config)
      : clock_(clock), id_(id), config_(config) {}
  bool relaysEnabled() const { return !config_.noRelay && config_.relay.has_value(); }

  platform::Clock& clock_;
  EndpointID id_;
  BindConfig config_;
  std::shared_ptr<AdmissionPolicy> policy_ = std::make_shared<AdmissionPolicy>();
  std::shared_ptr<AcceptQueue> queue_ = std::make_shared<AcceptQueue>();
  std::unique_ptr<QuicEndpoint> endpoint_;
};

}  // namespace tamsel::link::quic
