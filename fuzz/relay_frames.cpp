// What a relay server reads from nodes and a node from its relay: one WebSocket message as a relay
// frame. Contract: a frame either reads and encodes back to the same message, or has an error text.
#include "fuzz/support/fuzz_target.h"
#include "link/quic/relay_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace quic = tamsel::link::quic;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::span<const std::uint8_t> message(data, size);
  if (const auto frame = quic::decodeRelayFrame(message)) {
    const auto encoded = quic::encodeRelayFrame(*frame);
    TAMSEL_CHECK(std::equal(encoded.begin(), encoded.end(), message.begin(), message.end()), "a relay frame does not encode back");
  } else {
    TAMSEL_CHECK(!frame.error().empty(), "a relay frame error without a text");
  }
  return 0;
}
