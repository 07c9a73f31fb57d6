// A checkpoint folder's config.json, read as the checkpoint road, the converter and the whole-clip road
// read it. Contract: a refusal names the file and a key; an accepted configuration runs: towers of its
// shapes (when they are tiny enough for one input: the decoder at most 64 wide and 2 layers deep, the
// audio tower at most 128 wide, 2 layers) take their fast paths (fused projections, the compiled MLP, the
// ring and residual-norm kernels where they fit, the fused audio layers) and compute one decoder forward
// over ring slots, one step and the whole-clip audio rows without a check failing.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/decoder/ring_kv_cache.h"
#include "engine/decoder/ring_layout.h"
#include "engine/encoder_stream/encoder_fusion.h"
#include "engine/model/model_loading.h"
#include "fuzz/support/fuzz_target.h"
#include "mx/testing/random_parameters.h"

namespace {

bool tiny(const tamsel::engine::CheckpointConfig& c) {
  const auto& d = c.decoder;
  const auto& e = c.encoder;
  return d.hiddenSize <= 64 && d.nLayers <= 2 && d.intermediateSize <= 256 && d.nHeads * d.headDim <= 1024 &&
         d.nKVHeads * d.headDim <= 1024 && d.vocabSize <= 152064 && e.dModel <= 128 && e.nLayers <= 2 && e.ffnDim <= 256 &&
         e.dsHiddenSize <= 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::engine;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::filesystem::path file = "/checkpoint/config.json";
  const auto config = parseCheckpointConfig(tamsel::fuzz::text(data, size), file);
  if (!config) {
    TAMSEL_CHECK(config.error().step == "read config" && config.error().where == file && !config.error().message.empty(),
                 "a config refusal names the file and says why");
    return 0;
  }
  if (!tiny(*config)) return 0;
  auto decoder = std::make_shared<Qwen3Decoder>(config->decoder);
  auto encoder = std::make_shared<Qwen3AudioEncoder>(config->encoder);
  tamsel::mx::testing::randomize(*decoder, 1);
  tamsel::mx::testing::randomize(*encoder, 2);
  decoder->fuseProjections();
  decoder->enableCompiledMLP();
  decoder->fusedRingAttention = true;
  decoder->fusedResidualNorm = true;
  EncoderFusion fusion;
  fuseLayers(*encoder, fusion);

  const RingLayout layout(3, 6, 2, 2, 8);
  RingKVCache cache(layout, config->decoder.nLayers, config->decoder.nKVHeads, config->decoder.headDim, 1,
                    tamsel::mx::float32);
  for (int i = 0; i < 6; ++i) cache.allocateAudioSlot(i);
  cache.textFirstLive = 0;
  cache.textCount = 2;
  cache.rebuildLogMap();
  const std::vector<int32_t> prompt{151644, 872, 198, 151669, 151676, 151676};
  std::vector<int64_t> slots;
  for (int64_t s = 0; s < layout.totalSlots() && slots.size() < prompt.size(); ++s)
    if (cache.logMap[size_t(s)] >= 0) slots.push_back(s);
  const auto hidden = decoder->prefillTokens(std::span(prompt).first(slots.size()), slots, cache);
  const auto logits = decoder->lmHead(hidden);
  const auto [stepped, next] = decoder->stepToken(151645, slots.back(), cache);
  std::vector<float> mel(128 * 150, 0.25f);
  const auto rows = (*encoder)(tamsel::mx::array(mel.data(), {1, 128, 150}, tamsel::mx::float32));
  tamsel::mx::eval(std::vector<tamsel::mx::array>{logits, next, rows});
  TAMSEL_CHECK(logits.shape(-1) == config->decoder.vocabSize && rows.shape(-1) == config->decoder.hiddenSize,
               "the forward's widths are the configuration's");
  return 0;
}
