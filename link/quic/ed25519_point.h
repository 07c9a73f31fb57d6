#pragma once
// Whether 32 bytes are the compressed form of a point on Ed25519's curve (RFC 8032 5.1.3): the only
// check a peer's public key gets before it is dialled.
#include <cstdint>
#include <span>

namespace tamsel::link::quic {

bool isEd25519Point(std::span<const std::uint8_t> bytes);

}  // namespace tamsel::link::quic
