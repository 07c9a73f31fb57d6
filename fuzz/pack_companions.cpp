// The companions a pack folder carries beside its weights: the streaming drafter (its voice model
// "brannet.safetensors" with the tokenizer files) and the frame upscaler's weights. Input: the folder,
// laid out by unpackFolder. Contract: each loads or gives a described error (the array layer's errors
// carried as values, never thrown out of a load).
#include "engine/packs/loading/frame_upscaler.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/vad/brannet.h"
#include "engine/vad/streaming_drafter.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace engine = tamsel::engine;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto dir = tamsel::fuzz::freshScratchFolder();
  tamsel::fuzz::unpackFolder({data, size}, dir);
  const auto drafter = engine::StreamingDrafter::load(dir);
  TAMSEL_CHECK(drafter || !drafter.error().description().empty(), "a drafter refusal without a description");
  const auto voice = engine::Brannet::load(dir / engine::StreamingDrafter::modelFile, tamsel::mx::float32);
  TAMSEL_CHECK(voice || !voice.error().description().empty(), "a voice model refusal without a description");
  const auto upscaler = engine::FrameUpscaler::load(dir / engine::MLXPack::upscalerFile, std::nullopt);
  TAMSEL_CHECK(upscaler || !upscaler.error().description().empty(), "an upscaler refusal without a description");
  return 0;
}
