// The timing head file. Contract: any file loads or is refused with a described error (the array
// layer's load errors passed on as values, never thrown out of load).
#include "engine/timing/timing_head.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto path = tamsel::fuzz::freshScratchFolder() / "timing-head.safetensors";
  tamsel::fuzz::writeScratchFile(path, {data, size});
  const auto head = tamsel::engine::TimingHead::load(path);
  TAMSEL_CHECK(head || !head.error().description().empty(), "a refusal without a description");
  return 0;
}
