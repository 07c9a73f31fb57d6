#pragma once
// Qwen3Decoder: the speech model's Qwen3 text decoder as a module: token embedding (also its only output
// head), the layers, the final norm, the research adapters of every layer, and the switches that select
// the fast execution paths. Parameter keys follow the checkpoint: embed_tokens, layers.N…, norm,
// research_adapters.N….
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/decoder/qwen3_decoder_config.h"
#include "engine/decoder/qwen_lora_adapter.h"
#include "engine/decoder/qwen_rms_norm.h"
#include "engine/decoder/qwen_transformer_block.h"
#include "engine/decoder/research_adapter_error.h"
#include "engine/decoder/residual_norm.h"
#include "engine/decoder/rewind_decoder_trace.h"
#include "engine/decoder/rewind_golden_recorder.h"
#include "engine/packs/mlx_pack_failure.h"
#include "engine/vortel/vortel_tower.h"
#include "mx/mx.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

class Qwen3Decoder : public mx::nn::Module {
 public:
  static constexpr int64_t researchLayerCount = 4;

  // A negative layer count stops the process.
  explicit Qwen3Decoder(const Qwen3DecoderConfig& config);
  std::string type_name() const override { return "Qwen3Decoder"; }

  // Embedding rows of int token ids of any shape, with a trailing hiddenSize axis.
  mx::array embed(const mx::array& ids) const;
  // Logits (trailing vocabSize axis): the embedding used as a linear map, whatever tieWordEmbeddings says.
  mx::array lmHead(const mx::array& hidden) const;

  // Fuses every layer's q/k/v and gate/up projections that are not yet fused. A compiled MLP stops the
  // process: fuse first, compile afterwards.
  void fuseProjections();
  bool projectionsFused() const;
  // Switches the quantized layers to the batched few-row product (once), then compiles every MLP.
  void enableCompiledMLP();
  void disableCompiledMLP();
  bool compiledMLPEnabled() const;

  // The last four layers (all of them when there are fewer).
  std::pair<int64_t, int64_t> researchLayerRange() const;
  bool researchAdaptersEnabled() const { return !researchActiveLayers.empty(); }
  // Loads and activates a complete rank-4 set for the research layer range ("layer24.q_A" → array,
  // parts q_A, q_B, v_A, v_B), checking every array first; an empty dictionary deactivates them all
  // (the arrays stay). A refused set changes nothing.
  std::expected<void, ResearchAdapterError> setResearchAdapters(const std::map<std::string, mx::array>& arrays);
  // Packed Vortel execution (engine/vortel/): the token embedding from "embed_tokens.codes" and its
  // statistics ("Malformed VORTEL embedding" when they do not fit; nothing happens without codes), then
  // every other packed base as a VortelLinear ("Malformed VORTEL projection: " + base), returning the
  // bases in byte order. The tower is rewritten to hold what the new layers load ("<base>.weight" is the
  // codes; the statistics stay); a base that names no layer fails with the module update's text.
  std::expected<void, MLXPack::Failure> usePackedVortelEmbedding(VortelTower& weights);
  std::expected<std::vector<std::string>, MLXPack::Failure> usePackedVortelProjections(VortelTower& weights);

  // Built on first use for the fused residual-norm path.
  const ResidualNorm::Params& residualNormParams();

  std::shared_ptr<mx::nn::Embedding> embedTokens() const { return child<mx::nn::Embedding>("embed_tokens"); }
  std::vector<std::shared_ptr<QwenTransformerBlock>> layers() const;
  std::shared_ptr<QwenRMSNorm> finalNorm() const { return child<QwenRMSNorm>("norm"); }
  std::vector<std::shared_ptr<QwenLoRAAdapter>> researchAdapters() const;

  const Qwen3DecoderConfig config;
  std::shared_ptr<RewindDecoderTrace> rewindTrace;  // records per-layer intermediates while present
  bool fusedRingAttention = false;                  // allows the ring kernel in short forwards
  bool fusedResidualNorm = false;                   // allows the residual-norm kernel
  std::set<int64_t> researchActiveLayers;           // layers whose research adapter applies
  std::function<void(const std::map<std::string, mx::array>&)> researchCapture;
  std::optional<mx::array> researchLiveCondition;
  std::shared_ptr<RewindGoldenRecorder> goldenRecorder;

 private:
  std::optional<ResidualNorm::Params> residualNormParams_;
};

}  // namespace tamsel::engine
