#pragma once
// RingAttention: the "tamsel_ring_attention" kernel, a decoder layer's attention for a few new rows
// computed straight from the ring cache: query RMS norm, rotary embedding of the query and of every
// visible key (from shared tables), grouped-query attention over the live slots in logical order, and
// a softmax split over NSG partitions of the keys and merged by the log-sum-exp rule. It
// replaces, for short forwards, the norm, rotation, gather, rotation of all gathered keys and attention
// call of the general path, and reads the ring arrays in place. Batch 1, head dimension 128.
//
// On the CPU a partition (a "simdgroup" of the GPU kernel) is a task: each of the NKV·NSG tasks rotates
// its share of one key/value head's live keys once and serves every query head and row of that group.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/decoder/ring_kv_cache.h"
#include "mx/fast/custom_kernel.h"
#include "mx/mx.h"

namespace tamsel::engine::RingAttention {

inline constexpr int64_t headDim = 128;
inline constexpr int64_t tablePositions = 16384;  // rows of the rotary tables: the largest position + 1

// A setting's value: the whole text as a base-10 integer (optional sign, digits, nothing else, within
// 64 bits); an absent, empty or malformed text gives 8.
int64_t settingValue(std::optional<std::string_view> text);

// Key partitions per (row, head): TAMSEL_RING_SIMDGROUPS, read once per process. A value outside 1…32
// (no valid threadgroup on the GPU) is refused in favour of 8.
int64_t simdgroups();
// The most new rows for which the decoder uses the kernel: TAMSEL_RING_MAX_ROWS, read once; a
// non-positive value means never.
int64_t maxRows();

// The kernel object, made (and its CPU function registered) on first use.
const mx::fast::CustomKernel& kernel();

// Rotary tables [16384, 64] float32 for a base: cos and sin of p · base^(−2j/128), built once per base.
std::pair<mx::array, mx::array> tables(float base);

// The kernel arguments of one decoder forward.
struct Forward {
  mx::array liveSlots;       // [L] int32: the cache's live slots in logical order ("live")
  mx::array queryPositions;  // [rows] int32: each new row's logical position ("qpos")
  mx::array ropeCos;         // [16384, 64] float32 ("rope_cos")
  mx::array ropeSin;         // [16384, 64] float32 ("rope_sin")
  int64_t headCount;         // query heads, for the dispatch
  mx::array intParams;       // int32 [NH, NKV, L, SLOTS, QS] ("params")
  mx::array floatParams;     // float32 [scale, eps] ("fparams")

  // For new rows written at writeSlots of a cache whose map is current. queryStride is the row stride of
  // the query input: 128·(nHeads + 2·nKVHeads) for a fused q|k|v input, 128·nHeads for plain queries.
  static Forward make(const RingKVCache& cache, const std::vector<int64_t>& writeSlots, int64_t nHeads,
                      int64_t queryStride, float ropeTheta, float rmsNormEps);
};

// One dispatch: q [1, rows, QS] (raw queries, neither normalised nor rotated), the query norm's 128
// weights and the layer's ring arrays, already holding the new rows. Returns [1, rows, NH·128] in q's type.
mx::array apply(const mx::array& q, const mx::array& qNormWeight, const mx::array& ringKeys,
                const mx::array& ringValues, const Forward& forward);

}  // namespace tamsel::engine::RingAttention
