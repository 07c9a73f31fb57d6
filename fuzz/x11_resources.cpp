// The X server's resource database (RESOURCE_MANAGER) as another program wrote it. Contract: any
// bytes give no Xft.dpi or one from 1 to 10000, and a scale of dpi / 96 or 1.
#include "fuzz/support/fuzz_target.h"
#include "platform/accessibility/x11_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text = tamsel::fuzz::text(data, size);
  const auto dpi = tamsel::platform::accessibility::xftDpi(text);
  TAMSEL_CHECK(!dpi || (*dpi >= 1 && *dpi <= 10000), "an Xft.dpi out of its bounds");
  const double scale = tamsel::platform::accessibility::resourceScale(text);
  TAMSEL_CHECK(dpi ? scale == *dpi / 96 : scale == 1, "a scale that is not the dpi's");
  return 0;
}
