#pragma once
// A node's endpoint id: the Ed25519 public key of its 32-byte secret (OpenSSL).
#include <cstdint>
#include <span>

#include "link/transport/endpoint_id.h"

namespace tamsel::link::native {

EndpointID endpointIdOfSecret(std::span<const std::uint8_t, 32> secret);

}  // namespace tamsel::link::native
