// A defaults suite file as the suite reads it from disk. Contract: any bytes read or are refused with
// a reason; what reads writes a file that reads back equal and writes the same text again.
#include "fuzz/support/fuzz_target.h"
#include "platform/defaults/defaults_coding.h"
#include "platform/defaults/suite_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto path = tamsel::fuzz::freshScratchFolder() / "org.tamsel.fuzz.json";
  tamsel::fuzz::writeScratchFile(path, {data, size});
  const auto values = tamsel::platform::SuiteFile(path).read();
  if (!values) {
    TAMSEL_CHECK(!values.error().reason.empty(), "a refusal without a reason");
    return 0;
  }
  TAMSEL_CHECK(values->has_value(), "a file that exists reads as absent");
  const std::string written = tamsel::platform::encodeDefaultsFile(**values);
  const auto again = tamsel::platform::decodeDefaultsFile(written);
  TAMSEL_CHECK(again.has_value(), "a written suite does not read back: " + written);
  TAMSEL_CHECK(*again == **values, "a written suite reads back as another: " + written);
  TAMSEL_CHECK(tamsel::platform::encodeDefaultsFile(*again) == written, "a suite writes two texts");
  return 0;
}
