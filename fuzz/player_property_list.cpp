// The binary property lists of the player's cloud entries, which come from the user's other
// machines. Contract: any bytes read as an entry or as nothing, never a fault; an entry read writes
// back, and the written form reads back as the same entry.
#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/session/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::player;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto value = readPropertyListEntry({data, size});
  if (!value) return 0;
  const auto written = writeBinaryPropertyList(tamsel::platform::DefaultsValue(*value));
  TAMSEL_CHECK(written.has_value(), "a value read does not write back");
  const auto again = readPropertyListEntry(*written);
  TAMSEL_CHECK(again == value, "the written form reads back as another value");
  return 0;
}
