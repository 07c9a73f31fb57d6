#pragma once
// What a node and the relay say to each other: one binary WebSocket message per frame, its first
// byte the kind. The relay opens with a fresh nonce; the node answers with its endpoint id and its
// Ed25519 signature of that nonce; the relay welcomes it with the address it sees it from. Then both
// sides send datagrams (and direct-address offers) addressed by endpoint id: towards the relay the
// id is the destination, from it the source. A batch carries several datagrams for one peer, each
// behind its length (two bytes, big-endian), so that a busy link pays one message for many packets.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tamsel::link::quic {

enum class RelayFrameKind : std::uint8_t { challenge = 1, hello = 2, welcome = 3, datagram = 4, offer = 5, batch = 6 };

struct RelayFrame {
  static constexpr std::size_t nonceBytes = 32, idBytes = 32, signatureBytes = 64;

  RelayFrameKind kind = RelayFrameKind::datagram;
  std::vector<std::uint8_t> peer;  // hello: the node's own id; datagram, offer, batch: the other node's id
  // challenge: the nonce; hello: the signature; welcome: the observed address text; datagram: the
  // payload; offer: direct addresses as text, separated by ","; batch: at least one datagram, each
  // behind its length.
  std::vector<std::uint8_t> body;
};

std::vector<std::uint8_t> encodeRelayFrame(const RelayFrame& frame);
// The frame, or what is wrong with the message ("relay frame: unknown kind 9").
std::expected<RelayFrame, std::string> decodeRelayFrame(std::span<const std::uint8_t> message);

// The largest message either side sends or takes: a batch of up to 16 KiB of datagrams.
constexpr std::size_t relayBatchBytes = 16 << 10;
constexpr std::size_t relayMessageLimit = 1 + RelayFrame::idBytes + relayBatchBytes;

// A batch's body, or its whole encoded frame (whose body comes last), grows by one datagram (at most
// 65,535 bytes).
void appendToBatch(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> datagram);
// The datagrams of a batch's body, in order; decodeRelayFrame has checked that they fill it exactly.
std::vector<std::span<const std::uint8_t>> batchDatagrams(std::span<const std::uint8_t> body);

// The bytes a node signs to prove its id: a fixed label, so the signature serves nothing else, then
// the relay's nonce.
std::vector<std::uint8_t> relayHelloMessage(std::span<const std::uint8_t> nonce);

}  // namespace tamsel::link::quic
