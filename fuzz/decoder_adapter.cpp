// A mod: a decoder adapter file in its own form, or a PEFT folder ("adapter_config.json" with
// "adapter_model.safetensors"), as a user installs it. Input: the files, laid out by unpackFolder
// ("adapter.safetensors" and "peft/…"). Contract: each loads or gives a described error.
#include "engine/decoder/decoder_adapter.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace engine = tamsel::engine;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto dir = tamsel::fuzz::freshScratchFolder();
  tamsel::fuzz::unpackFolder({data, size}, dir);
  for (const auto& url : {dir / "adapter.safetensors", dir / "peft"}) {
    const auto adapter = engine::DecoderAdapter::load(url, 2, tamsel::mx::float32);
    TAMSEL_CHECK(adapter || !engine::description(adapter.error()).empty(), "a refusal without a description");
  }
  return 0;
}
