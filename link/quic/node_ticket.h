#pragma once
// The link library's connection ticket: the grammar every ticket it is handed must meet, and the text
// a node renders of its own address. Stricter than the application's reading (link/transport/ticket.h):
// the id must be a curve point, relays and addresses must parse, and an unknown pair is an error.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "link/transport/endpoint_id.h"
#include "platform/net/socket_address.h"

namespace tamsel::link::quic {

struct NodeTicket {
  EndpointID id;
  std::vector<std::string> relays;                       // relay URLs
  std::vector<platform::net::SocketAddress> addrs;       // direct addresses
};

// The ticket, or the text of the first fault met ("ticket does not start with tamsellink:",
// "bad endpoint id: …", "bad relay url: …", "bad direct address: …", "unknown ticket field \"…\"").
std::expected<NodeTicket, std::string> parseTicket(std::string_view text);

// "tamsellink:" + 64 lowercase digits, then `relay` pairs and `addr` pairs in form encoding.
std::string renderTicket(const NodeTicket& ticket);

}  // namespace tamsel::link::quic
