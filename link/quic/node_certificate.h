#pragma once
// The certificate a node shows in its TLS handshakes: self-signed, carrying the node's Ed25519 key,
// so that the peer's endpoint id is the certificate's key (TLS's CertificateVerify proves that the
// peer holds its secret). Made and read with GnuTLS.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/transport/endpoint_id.h"

namespace tamsel::link::quic {

// The DER of a fresh self-signed certificate for the secret's key, or GnuTLS's error text.
std::expected<std::vector<std::uint8_t>, std::string> makeNodeCertificate(std::span<const std::uint8_t, 32> secret);

// The Ed25519 key a certificate (DER) carries as an endpoint id; none for unreadable DER or another
// kind of key.
std::optional<EndpointID> certificateEndpointId(std::span<const std::uint8_t> der);

}  // namespace tamsel::link::quic
