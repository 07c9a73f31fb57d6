// A SOAP answer as a renderer sends it to a control request, under both statuses, and the clock
// texts of its values. Contract: any bytes give out arguments, a fault or a malformed answer, never
// a fault of ours; a clock text that reads is finite, non-negative and survives a write and read.
#include <cmath>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "platform/cast/upnp_soap.h"
#include "platform/cast/upnp_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cast = tamsel::platform::cast;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text = tamsel::fuzz::text(data, size);
  for (const int status : {200, 500}) {
    if (const auto values = cast::parseSoapAnswer(text, status, "GetPositionInfo")) {
      TAMSEL_CHECK(status == 200, "out arguments under a failing status");
      for (const auto& [name, value] : *values) (void)cast::parseUpnpTime(value);
    } else {
      TAMSEL_CHECK(!values.error().message.empty(), "an error without a message");
      TAMSEL_CHECK(values.error().kind != cast::UpnpError::Kind::unreachable, "an answer read as unreachable");
    }
  }
  if (const auto seconds = cast::parseUpnpTime(text)) {
    TAMSEL_CHECK(std::isfinite(*seconds) && *seconds >= 0, "a clock text out of range");
    const auto again = cast::parseUpnpTime(cast::formatUpnpTime(*seconds));
    // Written to the millisecond; past 2^40 s a double's own step adds about as much again.
    TAMSEL_CHECK(again && std::abs(*again - *seconds) <= 0.0005 + *seconds * 1e-15, "a clock text does not write back");
  }
  return 0;
}
