// ServerMessage, the envelope that clients read from a server (replies, status, captions, jobs, and
// what the app sends the input method).
#include "fuzz/envelope_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  tamsel::fuzz::checkEnvelope({data, size}, &tamsel::protocol::Wire::serverMessage);
  return 0;
}
