#pragma once
// The decoder forward benchmark: one streaming forward over a synthetic ring cache, timed as the median
// of several passes, with ForwardAblation choosing which stages run, which are swapped for an
// equivalent, or whether the production forward runs with its fused options forced. One benchmark at a
// time, never while the same decoder serves recognition: the combined cache and the decoder's fused
// switches are shared and unguarded.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tools/engine_check/checks/forward_ablation.h"
#include "engine/decoder/draft_head.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/ring_kv_cache.h"
#include "mx/mx.h"

namespace tamsel::engine {

// A zeroed cache with the whole audio ring written, and the slots a forward of `rows` rows writes:
// up to 11 rows are text tokens after `textKept` kept ones; from 12 on the rows are the tail of the
// audio ring, every bridge and task-prefix slot, and rows / 6 text slots. The caller keeps rows within
// the layout (rows ≥ bridge + task prefix + 1 from 12 on, text slots within the window).
struct BenchCache {
  std::shared_ptr<RingKVCache> cache;
  std::vector<int64_t> writeSlots;
};
BenchCache benchCache(const Qwen3Decoder& decoder, const RingLayout& layout, mx::Dtype dtype, int64_t rows,
                      int64_t textKept);
// Whether a forward of `rows` rows after `textKept` text tokens lays out within `layout` as
// benchCache lays it.
bool benchCacheFits(const RingLayout& layout, int64_t rows, int64_t textKept);

// One pass of `input` [1, rows, hidden] at writeSlots. With `verify` the final hidden states of every
// row; otherwise a one-row pass gives vocabulary logits (unless `lmHead`) and a longer one its last
// row's hidden state. The production switches restore the decoder's fused settings before returning.
mx::array benchRun(Qwen3Decoder& decoder, const mx::array& input, const std::vector<int64_t>& writeSlots,
                   RingKVCache& cache, ForwardAblation ablate);

// The median seconds of one forward: warmup untimed passes, then iters (≥ 1) timed ones. With `verify`
// each pass also takes the argmax tokens (and one draft of `draftHead`) back to the host.
double benchForward(Qwen3Decoder& decoder, const RingLayout& layout, mx::Dtype dtype, int64_t rows, int64_t textKept,
                    ForwardAblation ablate, int iters, int warmup, DraftHead* draftHead = nullptr);

// warmup + iters calls of `pass`, each timed by `clock` (seconds); the upper median of the timed ones.
double timedMedian(int iters, int warmup, const std::function<void()>& pass, const std::function<double()>& clock);
// The element at index n / 2 of the sorted values (the upper median of an even count); 0 for none.
double upperMedian(std::vector<double> values);

// The stacked keys and values of every layer that the `combined` switch keeps between calls,
// [layers, 2, nKVHeads, slots, headDim]; absent until the first combined pass.
const std::optional<mx::array>& combinedCache();

}  // namespace tamsel::engine
