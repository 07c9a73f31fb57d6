// The Vortel fixture checks' reader and kernel checks on a fixture file pair. Contract: no check fails;
// a malformed report or arrays file is an error value; an accepted fixture gives the six report lines.
//
// The input: two bytes (little-endian) giving the report's length, the report's JSON, then the arrays
// file (safetensors).
#include <algorithm>
#include <span>
#include <string>

#include "tools/engine_check/checks/vortel_fixtures.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::size_t reportBytes = std::min<std::size_t>(data[0] | (std::size_t(data[1]) << 8), size - 2);
  const auto folder = tamsel::fuzz::freshScratchFolder();
  tamsel::fuzz::writeScratchFile(folder / "report.json", std::span(data + 2, reportBytes));
  tamsel::fuzz::writeScratchFile(folder / "fixture.safetensors", std::span(data + 2 + reportBytes, size - 2 - reportBytes));
  const auto report = tamsel::engine::VortelChecks::metalFixtures(folder / "fixture.safetensors", folder / "report.json");
  if (report) TAMSEL_CHECK(std::count(report->begin(), report->end(), '\n') == 5, "vortel fixtures: not six lines");
  return 0;
}
