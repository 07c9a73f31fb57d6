#pragma once
// Qwen3Decoder: the speech model's Qwen3 text decoder as a module: token embedding (also the output head,
// unless a checkpoint with untied embeddings gave one of its own, "lm_head"), the layers, the final norm, the research adapters of every layer, and the switches that select
// the fast execution paths. Parameter keys follow the checkpoint: embed_tokens, layers.N…, norm,
// research_adapters.N….
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/decoder/decoder_adapter.h"
#include "engine/decoder/lane_records.h"
#include "engine/decoder/offline_cache.h"
#include "engine/decoder/qwen3_decoder_config.h"
#include "engine/decoder/qwen_lora_adapter.h"
#include "engine/decoder/qwen_rms_norm.h"
#include "engine/decoder/qwen_transformer_block.h"
#include "engine/decoder/research_adapter_error.h"
#include "engine/decoder/residual_norm.h"
#include "engine/decoder/rewind_decoder_trace.h"
#include "engine/decoder/rewind_golden_recorder.h"
#include "engine/decoder/ring_kv_cache.h"
#include "engine/pack_format/mlx_pack_failure.h"
#include "engine/vortel/vortel_tower.h"
#include "mx/mx.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

class Qwen3Decoder : public mx::nn::Module {
 public:
  using Arrays = std::map<std::string, mx::array>;
  static constexpr int64_t researchLayerCount = 4;

  // A negative layer count stops the process.
  explicit Qwen3Decoder(const Qwen3DecoderConfig& config);
  std::string type_name() const override { return "Qwen3Decoder"; }

  // Embedding rows of int token ids of any shape, with a trailing hiddenSize axis.
  mx::array embed(const mx::array& ids) const;
  // Logits (trailing vocabSize axis): the untied head when one was set, else the embedding used as a linear map.
  mx::array lmHead(const mx::array& hidden) const;
  // Gives the decoder an output head of its own, [vocabSize, hiddenSize] (a checkpoint whose embeddings
  // are untied), registered as the child "lm_head"; a weight of another shape stops the process.
  void useUntiedHead(const mx::array& weight);
  // The same head's place, its weight a placeholder for a module update to set (a pack's stored head).
  void useUntiedHead();
  bool hasUntiedHead() const { return untiedHead_; }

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

  // Built on first use for the fused residual-norm path.
  const ResidualNorm::Params& residualNormParams();

  // Streaming forwards. x [1, rows, hidden] holds the new rows (embedded tokens, audio or prompt rows);
  // writeSlots one ring slot per row (at least one) in a cache whose map is current. Every layer writes
  // the rows' keys and values at their slots and attends over the cache's live slots; the result is the
  // final-normed hidden state [1, rows, hidden] in x's type. A short forward with no hook active takes the
  // ring kernel when fusedRingAttention is set; fusedResidualNorm folds each add and norm into one kernel.
  //
  // The public forward, with an optional adapter. An adapter together with a golden recorder or a research
  // capture stops the process; without one, a golden recorder that selects the call records it.
  mx::array forward(const mx::array& inputEmbeds, const std::vector<int64_t>& writeSlots, RingKVCache& cache,
                    std::shared_ptr<const DecoderAdapter> adapter = nullptr);
  // Without adapter or golden recorder; hands the research capture, when one is set, its dictionary.
  mx::array forwardUnrecorded(const mx::array& inputEmbeds, const std::vector<int64_t>& writeSlots,
                              RingKVCache& cache);
  // The layer loop. A present `capture` requests one: it receives "keys_<j>", "values_<j>" (layer j's ring
  // arrays before this forward wrote them, for each research layer), "input" (the hidden state entering
  // the first research layer), "log_map" and "write_slots".
  mx::array runForward(const mx::array& inputEmbeds, const std::vector<int64_t>& writeSlots, RingKVCache& cache,
                       std::optional<Arrays>& capture, const std::shared_ptr<const DecoderAdapter>& adapter);
  // forward() without an adapter: the prefill of prompt or audio rows.
  mx::array prefillHiddens(const mx::array& x, const std::vector<int64_t>& writeSlots, RingKVCache& cache);
  // The tokens embedded as [1, count] and run through forward().
  mx::array prefillTokens(std::span<const int32_t> ids, const std::vector<int64_t>& writeSlots, RingKVCache& cache,
                          std::shared_ptr<const DecoderAdapter> adapter = nullptr);
  // One token at one slot: (hidden [1, 1, hidden], logits [1, 1, vocab]).
  std::pair<mx::array, mx::array> stepToken(int32_t id, int64_t writeSlot, RingKVCache& cache,
                                            std::shared_ptr<const DecoderAdapter> adapter = nullptr);

  // Batched forward at a plan's indices: x [cache batch, plan.nQuery, hidden] → the same shape. No fused
  // kernels, adapters, traces or captures.
  mx::array forwardPlan(const mx::array& inputEmbeds, const RingKVCache::KVPlan& plan, RingKVCache& cache);
  // Several independent lanes in one pass: projections and MLPs batched over the lanes (rows padded to the
  // longest), each lane attending over its own cache with its own adapter. Lane i's result is
  // [1, its rows, hidden]. One lane is the streaming forward; otherwise an empty list, an active
  // diagnostic or research hook, or two lanes sharing one cache stop the process.
  std::vector<mx::array> forwardLanes(const std::vector<LaneForward>& lanes);
  // Plain causal pass over x [batch, rows, hidden] alone, no cache: for scoring and alignment.
  mx::array forwardCausal(const mx::array& x);
  // The offline pass (offline_forwards.cpp): x [batch, positions, hidden] through every layer, layer i
  // appending to caches[i] (one per layer) and seeing what `mask` lets it; adapters one slot per lane
  // (a slot may be empty; none: all empty). `capture` receives (layer, hidden after it) in layer order.
  // Returns the final-normalised hidden states [batch, positions, hidden]; logits are the caller's
  // lmHead of them. A cache count other than the layers, or an adapter list other than the lanes,
  // stops the process.
  using OfflineCapture = std::function<void(int64_t layer, const mx::array& hidden)>;
  mx::array forwardOffline(const mx::array& x, const std::vector<OfflineCache*>& caches, const OfflineMask& mask,
                           const std::optional<std::vector<std::shared_ptr<const DecoderAdapter>>>& adapters,
                           const OfflineCapture& capture = nullptr);
  // The rotary basis for calibration: "rope_f32_basis_input" [1, 1, n, headDim] (1 in the first half of
  // each row, 0 after) and "rope_f32_basis", it rotated from position 0 by layer 0's rotary embedding, so
  // position p holds cos(p·f_i) in the first half and sin(p·f_i) in the second.
  Arrays goldenRoPEBasis(int64_t positions);

  std::shared_ptr<mx::nn::Embedding> embedTokens() const { return child<mx::nn::Embedding>("embed_tokens"); }
  // The module lmHead multiplies by: "lm_head" when set, else the token embedding.
  std::shared_ptr<mx::nn::Embedding> outputHead() const {
    return untiedHead_ ? child<mx::nn::Embedding>("lm_head") : embedTokens();
  }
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
  bool untiedHead_ = false;
};

}  // namespace tamsel::engine
