// The draft head file, loaded as it is and quantized at load. Contract: any file loads or is refused
// with a described error (the array layer's load errors passed on as values, never thrown out of load).
#include "engine/decoder/draft_head.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto path = tamsel::fuzz::freshScratchFolder() / "draft.safetensors";
  tamsel::fuzz::writeScratchFile(path, {data, size});
  for (const std::optional<int> bits : {std::optional<int>(), std::optional<int>(4)}) {
    const auto head = tamsel::engine::DraftHead::load(path, bits);
    TAMSEL_CHECK(head || !head.error().description().empty(), "a refusal without a description");
  }
  return 0;
}
