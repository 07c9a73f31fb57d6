// An SSDP answer as any host on the network may send it to the renderer search, with the sender's
// address. Contract: any bytes are taken or refused with a reason, never a fault; a taken answer's
// LOCATION is an http address on the sender's own host that writes back to the same address.
#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "platform/cast/ssdp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cast = tamsel::platform::cast;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view datagram = tamsel::fuzz::text(data, size);
  if (const auto reply = cast::parseSsdpReply(datagram, "10.0.0.7")) {
    TAMSEL_CHECK(reply->location.host == "10.0.0.7", "an answer whose LOCATION names another host was taken");
    const auto again = cast::parseUpnpURL(reply->location.text());
    TAMSEL_CHECK(again && *again == reply->location, "a LOCATION does not write back: " + reply->location.text());
  } else {
    TAMSEL_CHECK(!reply.error().empty(), "a refusal without a reason");
  }
  return 0;
}
