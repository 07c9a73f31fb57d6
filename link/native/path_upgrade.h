#pragma once
// Moving a connection that started on the relay onto a direct UDP path. Each side offers the other,
// through the relay, the addresses it may be reached at directly: its interfaces' addresses and the
// one the relay sees it from, with its UDP port. Each then pings the addresses it was offered from
// its UDP sockets for a few seconds, which also opens its own address translator towards them. A
// ping is answered by a pong; when the dialler gets the pong of a ping it sent to its relayed peer,
// it moves the connection to that path with QUIC's own path validation, and stays on the relay if
// that fails. The relay remains the node's path to everyone else.
//
// A probe begins with a zero byte: QUIC sets its fixed bit in every packet (the link never asks a
// peer to grease it), so no QUIC packet is taken for a probe. A pong echoes its ping's random nonce,
// so only addresses this endpoint pinged can answer.
//
// Everything here runs under the endpoint lock unless its name says otherwise.
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "link/native/quic_connection.h"

namespace tamsel::link::native {

bool isProbe(std::span<const std::uint8_t> bytes);
void onProbeLocked(EndpointCore& core, const platform::net::Datagram& datagram);

// The addresses of this machine's interfaces for each bound socket, IPv4 first.
std::vector<platform::net::SocketAddress> interfaceAddressesLocked(const EndpointCore& core);

// Offers this endpoint's direct addresses to `peer` through the relay; `answer` marks the reply to
// the peer's own offer. Nothing without a relay or UDP sockets. Takes the lock.
void offerDirectPath(const std::shared_ptr<EndpointCore>& core, const EndpointID& peer, bool answer);
// An offer from `peer`: pings its addresses, and answers it with this endpoint's own unless it is an
// answer itself. Takes the lock.
void onDirectOffer(const std::shared_ptr<EndpointCore>& core, const EndpointID& peer, std::string_view offer);

}  // namespace tamsel::link::native
