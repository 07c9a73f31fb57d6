// A device description as a renderer (or anything answering a search) serves it at its LOCATION.
// Contract: any bytes give a renderer or an error, never a fault, within the XML bounds; a renderer's
// control addresses are on the host the description came from, and its name is a bounded display
// name without control characters.
#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "platform/cast/upnp_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cast = tamsel::platform::cast;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const cast::UpnpURL location{"10.0.0.7", 49152, "/upnp/description.xml"};
  if (const auto renderer = cast::parseRendererDescription(tamsel::fuzz::text(data, size), location)) {
    TAMSEL_CHECK(renderer->avTransport.control.host == location.host, "AVTransport on another host");
    TAMSEL_CHECK(!renderer->renderingControl || renderer->renderingControl->control.host == location.host,
                 "RenderingControl on another host");
    TAMSEL_CHECK(!renderer->friendlyName.empty() && renderer->friendlyName.size() <= cast::maxFriendlyNameBytes,
                 "a renderer name out of bounds");
    for (char c : renderer->friendlyName) {
      TAMSEL_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a control character in a renderer name");
    }
  } else {
    TAMSEL_CHECK(!renderer.error().empty(), "a refusal without a reason");
  }
  return 0;
}
