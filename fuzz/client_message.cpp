// ClientMessage, the envelope that servers read from every client (peer link, service sockets, the
// input-method link and the keyboard link's commands inside it).
#include "fuzz/envelope_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  tamsel::fuzz::checkEnvelope({data, size}, &tamsel::protocol::Wire::clientMessage);
  return 0;
}
