// The strict JSON reader every record reader starts from. Contract: any text parses or fails with a
// described error; what parses writes, in each of the three forms, a text that parses back equal, and
// the wire and plain forms are fixed points.
#include <nlohmann/json.hpp>

#include "fuzz/support/fuzz_target.h"
#include "platform/os/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto value = tamsel::platform::parseJSON(tamsel::fuzz::text(data, size));
  if (!value) {
    TAMSEL_CHECK(!value.error().description().empty(), "a read error without a description");
    return 0;
  }
  using Writer = std::expected<std::string, tamsel::platform::JSONWriteError> (*)(const nlohmann::json&);
  for (Writer write : {&tamsel::platform::wireJSON, &tamsel::platform::plainJSON, &tamsel::platform::prettyJSON}) {
    const auto written = write(*value);
    // A parsed text may still hold what no writer writes (a number past double's range, bad UTF-8).
    if (!written) continue;
    const auto again = tamsel::platform::parseJSON(*written);
    TAMSEL_CHECK(again.has_value(), "a written text does not parse: " + *written);
    TAMSEL_CHECK(*again == *value, "a written text parses as another value: " + *written);
    const auto rewritten = write(*again);
    TAMSEL_CHECK(rewritten && *rewritten == *written, "a writer is not a fixed point: " + *written);
  }
  return 0;
}
