#pragma once
// Moving a connection that started on the relay onto a direct UDP path. Each side offers the other,
// through the relay, the addresses it may be reached at directly: its interfaces' addresses and the
// one the relay sees it from, with its UDP port. Each then pings the addresses it was offered from
// its UDP sockets for a few seconds, which also opens its own address translator towards them. A
// ping is answered by a pong; when the dialler gets the pong of a ping it sent to its relayed peer,
// it moves the connection to that path with QUIC's own path validation, and stays on the relay if
// that fails (or goes back to it when the direct path later stops answering: QuicConnection). The
// relay remains the node's path to everyone else.
//
// A probe begins with a zero byte: QUIC sets its fixed bit in every packet (the link never asks a
// peer to grease it), so no QUIC packet is taken for a probe. A pong echoes its ping's random nonce,
// so only addresses this endpoint pinged can answer.
//
// The functions ending in "Locked" expect the endpoint lock to be held; the others take it.
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "link/quic/quic_connection.h"

namespace tamsel::link::quic {

bool isProbe(std::span<const std::uint8_t> bytes);
// Answers a ping; the pong of a ping this endpoint sent moves its dialled connection to that peer.
void onProbeLocked(EndpointCore& core, const platform::net::Datagram& datagram);

// The addresses of this machine's interfaces for each bound socket, IPv4 first.
std::vector<platform::net::SocketAddress> interfaceAddressesLocked(const EndpointCore& core);

// Offers this endpoint's direct addresses to `peer` through the relay; `answer` marks the reply to
// the peer's own offer. Nothing without a relay or UDP sockets.
void offerDirectPath(const std::shared_ptr<EndpointCore>& core, const EndpointID& peer, bool answer);
// An offer from `peer`, once this endpoint holds an established connection with it (waiting up to 2
// seconds for one, `attempt` counting the waits): pings its addresses, and answers with this
// endpoint's own unless it is an answer itself.
void onDirectOffer(const std::shared_ptr<EndpointCore>& core, const EndpointID& peer, std::string_view offer, int attempt = 0);

}  // namespace tamsel::link::quic
