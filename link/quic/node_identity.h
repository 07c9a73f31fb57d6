#pragma once
// A node's endpoint id: the Ed25519 public key of its 32-byte secret (OpenSSL), and its signatures.
#include <array>
#include <cstdint>
#include <span>

#include "link/transport/endpoint_id.h"

namespace tamsel::link::quic {

EndpointID endpointIdOfSecret(std::span<const std::uint8_t, 32> secret);
// The Ed25519 signature of `message` under the secret (RFC 8032, 64 bytes).
std::array<std::uint8_t, 64> signWithSecret(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t> message);

}  // namespace tamsel::link::quic
