// The forced aligner as a file job finds it in the model hub's cache (HubAligner::source, then
// Models::loadAligner): refs/main naming a snapshot and the snapshot's checkpoint (shards, the head,
// config.json, the tokenizer), read over small tower shapes. Input: the entry "main" is refs/main, every
// other entry a file under snapshots/ ("abc/model.safetensors"), laid out by unpackFolder. Contract: no
// aligner or a refused checkpoint is a described error; the ref never names a folder outside snapshots/.
#include <cstdlib>

#include "engine/file_transcription/hub_aligner.h"
#include "engine/file_transcription/models.h"
#include "engine/offline/aligner_test_presets.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::engine;
  namespace fs = std::filesystem;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  static const bool presets = [] {
    // The aligner's vocabulary (its config.json must name one with the ASR tokens), narrow towers.
    tamsel::engine::testing::useAlignerPresets(AlignerPresets{{16, 1, 2, 1, 8, 32, 152064, 1e-6f, 1'000'000.0f, false}, {128, 16, 2, 1, 32, 8, 16, 50, 800}});
    return true;
  }();
  (void)presets;
  const auto cache = tamsel::fuzz::freshScratchFolder();
  const auto repo = cache / "models--Qwen--Qwen3-ForcedAligner-0.6B";
  std::error_code error;
  fs::create_directories(repo / "snapshots", error);
  fs::create_directories(repo / "refs", error);
  tamsel::fuzz::unpackFolder({data, size}, repo / "snapshots");
  fs::rename(repo / "snapshots" / "main", repo / "refs" / "main", error);
  ::setenv("HF_HUB_CACHE", cache.c_str(), 1);

  const auto source = FileTranscription::HubAligner::source(cache / "packs");
  if (!source) {
    TAMSEL_CHECK(!source.error().empty(), "a missing aligner without a description");
    return 0;
  }
  const auto relative = source->directory.lexically_relative(repo / "snapshots");
  TAMSEL_CHECK(!relative.empty() && *relative.begin() != "..", "the ref named a folder outside snapshots/");
  const auto aligner = FileTranscription::Models::loadAligner(*source);
  TAMSEL_CHECK(aligner || !aligner.error().description().empty(), "a refusal without a description");
  return 0;
}
