#pragma once
// QwenAttention: one Qwen3 decoder layer's self-attention: grouped-query attention with per-head RMS
// norms on queries and keys and rotary embedding. It is where the decoder meets the ring cache: keys are
// stored normalised and unrotated, and rotated at read time by their rank among the live slots, so slots
// can be evicted, rewound and reused without rewriting a stored key.
//
// Five forwards: the ring forward of streaming (ring kernel or general path), a plain causal pass, a
// batched pass following a KVPlan, a pass over independent lanes with their own caches and adapters, and
// the offline pass over a growing cache.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/decoder/decoder_adapter.h"
#include "engine/decoder/fused_projection.h"
#include "engine/decoder/lane_records.h"
#include "engine/decoder/offline_cache.h"
#include "engine/decoder/position_run.h"
#include "engine/decoder/qkv_epilogue.h"
#include "engine/decoder/qwen3_decoder_config.h"
#include "engine/decoder/qwen_lora_adapter.h"
#include "engine/decoder/qwen_rms_norm.h"
#include "engine/decoder/rewind_decoder_trace.h"
#include "engine/decoder/ring_attention.h"
#include "engine/decoder/ring_kv_cache.h"
#include "mx/mx.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

class QwenAttention : public mx::nn::Module {
 public:
  // Children: "q_proj", "k_proj", "v_proj", "o_proj" (no bias), "q_norm", "k_norm"; not fused.
  explicit QwenAttention(const Qwen3DecoderConfig& config);
  std::string type_name() const override { return "QwenAttention"; }

  // Joins q, k and v into one projection (once); the separate layers stay and share its storage.
  void fuseProjections();

  // Ring forward. x [batch, rows, hidden] is the layer's normalised input; the new rows are written at
  // writeSlots, then attend over the live slots. With `fused` (batch 1, no adapters or trace) the ring
  // kernel runs; otherwise the general path with `mask` (required there). `epilogue` uses the fused
  // projection when it exists and no adapter or trace is given.
  mx::array operator()(const mx::array& x, int64_t startPos, const std::vector<PositionRun>& positionRuns,
                       const mx::array& liveIndices, const std::vector<int64_t>& writeSlots, RingKVCache& cache,
                       int64_t layerIndex, const std::optional<mx::array>& mask, const QwenLoRAAdapter* adapters,
                       RewindDecoderTrace* trace, const RingAttention::Forward* fused,
                       const QKVEpilogue::Params* epilogue, const DecoderAdapter* adapter);
  // A plain causal pass over a whole sequence, no cache.
  mx::array causal(const mx::array& x);
  // A batched pass at a plan's write and live indices.
  mx::array operator()(const mx::array& x, const RingKVCache::KVPlan& plan, RingKVCache& cache, int64_t layerIndex);
  // x [lanes, padded rows, hidden]: each lane's new rows then filler rows; one record per lane.
  mx::array lanes(const mx::array& x, const std::vector<LaneAttention>& lanes, int64_t layerIndex);
  // The offline pass (offline_forwards.cpp): x [batch, positions, hidden] normalised; separate q, k, v
  // projections, each with the lanes' adapter delta (one slot per batch row); keys rotated from the
  // cache's offset and appended to it; grouped-query attention over everything stored, under `mask`.
  mx::array forwardOffline(const mx::array& x, OfflineCache& cache, const OfflineMask& mask, int64_t layer,
                           const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters);
  // The layer's rotary embedding (non-traditional, headDim wide) of x [..., rows, headDim] from `offset`.
  mx::array rope(const mx::array& x, int offset) const;

  const Qwen3DecoderConfig config;
  const float scale;  // headDim^−0.5
  std::optional<FusedProjection> fusedQKV;

  std::shared_ptr<mx::nn::Linear> wq() const { return child<mx::nn::Linear>("q_proj"); }
  std::shared_ptr<mx::nn::Linear> wk() const { return child<mx::nn::Linear>("k_proj"); }
  std::shared_ptr<mx::nn::Linear> wv() const { return child<mx::nn::Linear>("v_proj"); }
  std::shared_ptr<mx::nn::Linear> wo() const { return child<mx::nn::Linear>("o_proj"); }
  std::shared_ptr<QwenRMSNorm> qNorm() const { return child<QwenRMSNorm>("q_norm"); }
  std::shared_ptr<QwenRMSNorm> kNorm() const { return child<QwenRMSNorm>("k_norm"); }

 private:
  struct Heads {
    mx::array q, k, v;  // [batch, heads, rows, headDim]; q and k normalised, none rotated
  };
  // Projections reshaped into heads, normalised and transposed, with optional deltas added before.
  Heads heads(const mx::array& q, const mx::array& k, const mx::array& v) const;
  mx::array ropeRuns(const mx::array& q, int64_t startPos, const std::vector<PositionRun>& runs) const;
  // [batch, heads, rows, headDim] → [batch, rows, heads·headDim]
  static mx::array merged(const mx::array& attention);
};

}  // namespace tamsel::engine
