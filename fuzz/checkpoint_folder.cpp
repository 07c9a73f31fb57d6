// A developer checkpoint folder of safetensors shards and its config.json, read and split by owner.
// Input: the files, laid out by unpackFolder. Contract: the folder and its config load or give a
// described error (mx's errors are caught and carried, never thrown out of the loader).
#include "engine/model/model_loading.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto folder = tamsel::fuzz::freshScratchFolder();
  tamsel::fuzz::unpackFolder({data, size}, folder);
  const auto weights = tamsel::engine::loadThinkerWeights(folder);
  TAMSEL_CHECK(weights || !weights.error().description().empty(), "a refusal without a description");
  const auto config = tamsel::engine::readCheckpointConfig(folder);
  TAMSEL_CHECK(config || !config.error().message.empty(), "a config refusal without a description");
  return 0;
}
