// The certificate a peer shows in the link's TLS handshake, read for its endpoint id. Contract: no
// crash; a certificate that names an id names the same one when read again.
#include "fuzz/support/fuzz_target.h"
#include "link/quic/node_certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace quic = tamsel::link::quic;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (const auto id = quic::certificateEndpointId({data, size})) {
    TAMSEL_CHECK(quic::certificateEndpointId({data, size}) == id, "a certificate reads to two ids");
  }
  return 0;
}
