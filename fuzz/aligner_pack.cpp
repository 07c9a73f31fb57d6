// A forced-aligner pack folder ("aligner.safetensors" plain or through its chunk layout, "vocab.json",
// "merges.txt"), read over small tower shapes. Input: the files, laid out by unpackFolder. Contract: the
// pack loads or gives a described error; a tensor of another name or shape is refused, never read
// outside its data.
#include "engine/offline/aligner_test_presets.h"
#include "engine/offline/forced_aligner.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::engine;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  static const bool presets = [] {
    tamsel::engine::testing::useAlignerPresets(AlignerPresets{{16, 1, 2, 1, 8, 32, 300, 1e-6f, 1'000'000.0f, false}, {128, 16, 2, 1, 32, 8, 16, 50, 800}});
    return true;
  }();
  (void)presets;
  const auto folder = tamsel::fuzz::freshScratchFolder();
  tamsel::fuzz::unpackFolder({data, size}, folder);
  const auto aligner = ForcedAligner::pack(folder);
  TAMSEL_CHECK(aligner || !description(aligner.error()).empty(), "a refusal without a description");
  return 0;
}
