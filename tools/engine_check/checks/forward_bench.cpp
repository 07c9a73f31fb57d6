#include "tools/engine_check/checks/forward_bench.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>

#include "engine/decoder/position_run.h"
#include "engine/decoder/ring_attention.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

std::optional<mx::array> gCombinedCache;

int32_t i32(int64_t v) { return static_cast<int32_t>(v); }

mx::array int32Array(const std::vector<int64_t>& values, mx::Shape shape) {
  std::vector<int32_t> narrow(values.begin(), values.end());
  return mx::array(narrow.begin(), std::move(shape), mx::int32);
}

mx::array rmsNorm(const mx::array& x, const QwenRMSNorm& norm) { return mx::fast::rms_norm(x, norm.weight(), norm.eps); }

// x [..., rows, d] rotated run by run (rows along axis -2), each run from its own logical position.
mx::array rotate(const QwenAttention& attention, const mx::array& x, const std::vector<PositionRun>& runs) {
  if (runs.empty()) return x;
  if (runs.size() == 1) return attention.rope(x, i32(runs[0].start));
  std::vector<mx::array> pieces;
  const int axis = static_cast<int>(x.ndim()) - 2;
  for (const PositionRun& run : runs) {
    mx::Shape start(x.ndim(), 0), stop = x.shape();
    start[axis] = i32(run.row);
    stop[axis] = i32(run.row + run.count);
    pieces.push_back(attention.rope(mx::slice(x, start, stop), i32(run.start)));
  }
  return mx::concatenate(pieces, axis);
}

// The trailing axis cut or repeated to `width`: a skipped projection hands on its input, whose width
// differs from the projection's output where the attention is wider than the residual stream (0.6B).
mx::array fitWidth(const mx::array& x, int64_t width) {
  mx::array wide = x;
  while (wide.shape().back() < width) wide = mx::concatenate({wide, x}, -1);
  if (wide.shape().back() == width) return wide;
  mx::Shape start(wide.ndim(), 0), stop = wide.shape();
  stop.back() = i32(width);
  return mx::slice(wide, start, stop);
}

mx::array lastRow(const mx::array& x) {
  const int32_t rows = x.shape(1);
  return mx::slice(x, {0, rows - 1, 0}, {x.shape(0), rows, x.shape(2)});
}

// Once per pass, for every path but production.
struct Plan {
  std::vector<PositionRun> writeRuns;
  mx::array writePositions;
  mx::array live;
  int64_t liveCount;
  mx::array mask;         // float32, from the cache
  mx::array preCastMask;  // in the input's type
  mx::array writeIndex;   // [1, 1, rows, 1]
  mx::array offIndex;     // [off] slots live before the pass, by logical position
  std::vector<PositionRun> offRuns;
  mx::array offMask;  // [1, 1, rows, off + rows] in the input's type
};

Plan makePlan(const RingKVCache& cache, const std::vector<int64_t>& writeSlots, mx::Dtype dtype) {
  const int32_t rows = i32(static_cast<int64_t>(writeSlots.size()));
  std::vector<int64_t> positions;
  for (int64_t slot : writeSlots) positions.push_back(cache.logMap[static_cast<size_t>(slot)]);
  std::vector<int64_t> offSlots;
  for (size_t s = 0; s < cache.logMap.size(); ++s)
    if (cache.logMap[s] != -1 && std::find(writeSlots.begin(), writeSlots.end(), static_cast<int64_t>(s)) == writeSlots.end())
      offSlots.push_back(static_cast<int64_t>(s));
  std::stable_sort(offSlots.begin(), offSlots.end(),
                   [&](int64_t a, int64_t b) { return cache.logMap[size_t(a)] < cache.logMap[size_t(b)]; });
  std::vector<int64_t> offPositions, keyPositions;
  for (int64_t slot : offSlots) offPositions.push_back(cache.logMap[static_cast<size_t>(slot)]);
  keyPositions = offPositions;
  keyPositions.insert(keyPositions.end(), positions.begin(), positions.end());
  std::vector<float> offMask;
  for (int64_t row : positions)
    for (int64_t key : keyPositions) offMask.push_back(row >= key ? 0.0f : -std::numeric_limits<float>::infinity());
  mx::array live = cache.liveSlotIndices();
  mx::array mask = cache.buildCausalMask(writeSlots);
  const int32_t keys = i32(static_cast<int64_t>(keyPositions.size()));
  return Plan{PositionRun::runs(positions),
              int32Array(positions, {rows}),
              live,
              static_cast<int64_t>(live.size()),
              mask,
              mx::astype(mask, dtype),
              int32Array(writeSlots, {1, 1, rows, 1}),
              int32Array(offSlots, {i32(static_cast<int64_t>(offSlots.size()))}),
              PositionRun::runs(offPositions),
              mx::astype(mx::array(offMask.begin(), {1, 1, rows, keys}, mx::float32), dtype)};
}

mx::array heads(const mx::array& x, int64_t rows, int64_t count, int64_t headDim) {
  return mx::reshape(x, {1, i32(rows), i32(count), i32(headDim)});
}
mx::array toHeads(const mx::array& x) { return mx::transpose(x, {0, 2, 1, 3}); }
mx::array fromHeads(const mx::array& x, int64_t rows) {
  return mx::reshape(mx::transpose(x, {0, 2, 1, 3}), {1, i32(rows), -1});
}

mx::array productionRun(Qwen3Decoder& decoder, const mx::array& input, const std::vector<int64_t>& writeSlots,
                        RingKVCache& cache, ForwardAblation ablate) {
  const bool residual = decoder.fusedResidualNorm, ring = decoder.fusedRingAttention;
  if (ablate.contains(ForwardAblation::resNorm)) decoder.fusedResidualNorm = true;
  if (ablate.contains(ForwardAblation::ringAttention)) decoder.fusedRingAttention = true;
  mx::array hidden = decoder.forward(input, writeSlots, cache);
  if (!ablate.contains(ForwardAblation::verify)) {
    hidden = lastRow(hidden);
    if (input.shape(1) == 1) hidden = decoder.lmHead(hidden);
  }
  decoder.fusedResidualNorm = residual;
  decoder.fusedRingAttention = ring;
  return hidden;
}

mx::array combinedRun(Qwen3Decoder& decoder, const mx::array& input, RingKVCache& cache, const Plan& plan) {
  const Qwen3DecoderConfig& c = decoder.config;
  const auto layers = decoder.layers();
  const int32_t slots = cache.layers.front().keys.shape(2);
  auto stacked = [&](const std::vector<std::pair<mx::array, mx::array>>& perLayer) {
    std::vector<mx::array> out;
    for (const auto& [k, v] : perLayer) out.push_back(mx::stack({mx::squeeze(k, 0), mx::squeeze(v, 0)}, 0));
    return mx::stack(out, 0);
  };
  // Rebuilt for another slot capacity, and also for another layer count, head shape or type, which a
  // stale stack could not serve.
  const mx::Shape shape{i32(int64_t(cache.layers.size())), 2, i32(cache.nKVHeads()), slots, i32(cache.headDim())};
  if (!gCombinedCache || gCombinedCache->shape() != shape || gCombinedCache->dtype() != cache.dtype()) {
    std::vector<std::pair<mx::array, mx::array>> all;
    for (const LayerKV& layer : cache.layers) all.emplace_back(layer.keys, layer.values);
    gCombinedCache = stacked(all);
    mx::eval(*gCombinedCache);
  }
  const mx::array off = mx::take(*gCombinedCache, plan.offIndex, 3);  // [L, 2, nkv, off, d]
  const mx::array offKeys = rotate(*layers.front()->attention(), mx::take(off, 0, 1), plan.offRuns);
  const mx::array offValues = mx::take(off, 1, 1);
  const int64_t rows = input.shape(1);
  mx::array x = input;
  std::vector<std::pair<mx::array, mx::array>> written;
  for (size_t l = 0; l < layers.size(); ++l) {
    const QwenTransformerBlock& block = *layers[l];
    const QwenAttention& a = *block.attention();
    const mx::array h = rmsNorm(x, *block.inputLayerNorm());
    const mx::array q = toHeads(mx::fast::rms_norm(heads((*a.wq())(h), rows, c.nHeads, c.headDim), a.qNorm()->weight(), a.qNorm()->eps));
    const mx::array k = toHeads(mx::fast::rms_norm(heads((*a.wk())(h), rows, c.nKVHeads, c.headDim), a.kNorm()->weight(), a.kNorm()->eps));
    const mx::array v = toHeads(heads((*a.wv())(h), rows, c.nKVHeads, c.headDim));
    written.emplace_back(k, v);
    const int layer = static_cast<int>(l);
    const mx::array keys = mx::concatenate({mx::expand_dims(mx::take(offKeys, layer, 0), 0), rotate(a, k, plan.writeRuns)}, 2);
    const mx::array values = mx::concatenate({mx::expand_dims(mx::take(offValues, layer, 0), 0), v}, 2);
    const mx::array attended = rows == 1 ? mx::fast::scaled_dot_product_attention(rotate(a, q, plan.writeRuns), keys, values, a.scale)
                                         : mx::fast::scaled_dot_product_attention(rotate(a, q, plan.writeRuns), keys, values, a.scale, plan.offMask);
    const mx::array sum = x + (*a.wo())(fromHeads(attended, rows));
    x = sum + (*block.mlpModule())(rmsNorm(sum, *block.postAttentionLayerNorm()));
  }
  gCombinedCache = mx::put_along_axis(*gCombinedCache, mx::reshape(plan.writeIndex, {1, 1, 1, i32(rows), 1}),
                                      stacked(written), 3);
  mx::array last = lastRow(rmsNorm(x, *decoder.finalNorm()));
  return rows == 1 ? decoder.lmHead(last) : last;
}

mx::array stageRun(Qwen3Decoder& decoder, const mx::array& input, const std::vector<int64_t>& writeSlots,
                   RingKVCache& cache, ForwardAblation ablate, const Plan& plan) {
  using A = ForwardAblation;
  const Qwen3DecoderConfig& c = decoder.config;
  const int64_t rows = input.shape(1);
  std::optional<RingAttention::Forward> ring;
  if (ablate.contains(A::fused))
    ring = RingAttention::Forward::make(cache, writeSlots, c.nHeads, c.nHeads * c.headDim, c.ropeTheta, c.rmsNormEps);
  const auto layers = decoder.layers();
  mx::array x = input;
  for (size_t l = 0; l < layers.size(); ++l) {
    const QwenTransformerBlock& block = *layers[l];
    const QwenAttention& a = *block.attention();
    const auto layer = static_cast<int64_t>(l);
    const mx::array h = ablate.contains(A::norms) ? x : rmsNorm(x, *block.inputLayerNorm());
    if (ring) {
      const mx::array k = toHeads(mx::fast::rms_norm(heads((*a.wk())(h), rows, c.nKVHeads, c.headDim), a.kNorm()->weight(), a.kNorm()->eps));
      const mx::array v = toHeads(heads((*a.wv())(h), rows, c.nKVHeads, c.headDim));
      cache.writeKV(layer, writeSlots, k, v);
      const mx::array out = RingAttention::apply((*a.wq())(h), a.qNorm()->weight(), cache.layers[l].keys,
                                                 cache.layers[l].values, *ring);
      x = x + (*a.wo())(out);
      x = x + (*block.mlpModule())(rmsNorm(x, *block.postAttentionLayerNorm()));
      continue;
    }
    mx::array q = ablate.contains(A::qkv) ? fitWidth(h, c.nHeads * c.headDim) : (*a.wq())(h);
    mx::array k = ablate.contains(A::qkv) ? fitWidth(h, c.nKVHeads * c.headDim) : (*a.wk())(h);
    mx::array v = ablate.contains(A::qkv) ? k : (*a.wv())(h);
    q = heads(q, rows, c.nHeads, c.headDim);
    k = heads(k, rows, c.nKVHeads, c.headDim);
    v = toHeads(heads(v, rows, c.nKVHeads, c.headDim));
    if (!ablate.contains(A::qkNorm)) {
      q = mx::fast::rms_norm(q, a.qNorm()->weight(), a.qNorm()->eps);
      k = mx::fast::rms_norm(k, a.kNorm()->weight(), a.kNorm()->eps);
    }
    q = toHeads(q);
    k = toHeads(k);
    if (!ablate.contains(A::ropeQ)) q = rotate(a, q, plan.writeRuns);
    if (ablate.contains(A::offPath)) {
      const LayerKV& stored = cache.layers[l];
      const mx::array offKeys = rotate(a, mx::take(stored.keys, plan.offIndex, 2), plan.offRuns);
      const mx::array offValues = mx::take(stored.values, plan.offIndex, 2);
      cache.writeKVAlong(layer, plan.writeIndex, k, v);
      const mx::array keys = mx::concatenate({offKeys, rotate(a, k, plan.writeRuns)}, 2);
      const mx::array values = mx::concatenate({offValues, v}, 2);
      const mx::array attended = rows == 1 ? mx::fast::scaled_dot_product_attention(q, keys, values, a.scale)
                                           : mx::fast::scaled_dot_product_attention(q, keys, values, a.scale, plan.offMask);
      x = x + (*a.wo())(fromHeads(attended, rows));
      x = x + (*block.mlpModule())(rmsNorm(x, *block.postAttentionLayerNorm()));
      continue;
    }
    if (ablate.contains(A::scatterKV))
      cache.writeKVAlong(layer, plan.writeIndex, k, v);
    else if (!ablate.contains(A::writeKV))
      cache.writeKV(layer, writeSlots, k, v);
    mx::array keys = cache.layers[l].keys, values = cache.layers[l].values;
    if (ablate.contains(A::gather)) {
      const mx::Shape start{0, 0, 0, 0};
      mx::Shape stop = keys.shape();
      stop[2] = i32(plan.liveCount);
      keys = mx::slice(keys, start, stop);
      values = mx::slice(values, start, stop);
    } else {
      std::tie(keys, values) = cache.gatherLiveKV(layer, plan.live);
    }
    if (!ablate.contains(A::ropeK)) keys = a.rope(keys, 0);
    mx::array attended = q;
    if (!ablate.contains(A::sdpa)) {
      if (ablate.contains(A::noMask))
        attended = mx::fast::scaled_dot_product_attention(q, keys, values, a.scale);
      else
        attended = mx::fast::scaled_dot_product_attention(
            q, keys, values, a.scale, ablate.contains(A::maskCast) ? plan.preCastMask : mx::astype(plan.mask, q.dtype()));
    }
    mx::array out = fromHeads(attended, rows);
    out = ablate.contains(A::oProj) ? fitWidth(out, c.hiddenSize) : (*a.wo())(out);
    x = x + out;
    if (!ablate.contains(A::mlp))
      x = x + (*block.mlpModule())(ablate.contains(A::norms) ? x : rmsNorm(x, *block.postAttentionLayerNorm()));
  }
  mx::array h = ablate.contains(A::norms) ? x : rmsNorm(x, *decoder.finalNorm());
  if (ablate.contains(A::verify)) return h;
  h = lastRow(h);
  return rows == 1 && !ablate.contains(A::lmHead) ? decoder.lmHead(h) : h;
}

}  // namespace

BenchCache benchCache(const Qwen3Decoder& decoder, const RingLayout& layout, mx::Dtype dtype, int64_t rows,
                      int64_t textKept) {
  const Qwen3DecoderConfig& c = decoder.config;
  auto cache = std::make_shared<RingKVCache>(layout, c.nLayers, c.nKVHeads, c.headDim, 1, dtype);
  for (int64_t i = 0; i < layout.audioSlots; ++i) cache->allocateAudioSlot(0);
  cache->textFirstLive = 0;
  std::vector<int64_t> slots;
  const int64_t textStart = layout.textBase();
  if (rows <= 11) {
    cache->textCount = textKept + rows;
    for (int64_t r = 0; r < rows; ++r) slots.push_back(textStart + textKept + r);
  } else {
    const int64_t fixed = layout.bridgeSlots + layout.taskPrefixSlots, text = rows / 6;
    const int64_t audioRows = rows - fixed - text;
    cache->textCount = textKept + text;
    for (int64_t s = layout.audioBase() + layout.audioSlots - audioRows; s < layout.audioBase() + layout.audioSlots; ++s)
      slots.push_back(s);
    for (int64_t s = layout.bridgeBase(); s < textStart; ++s) slots.push_back(s);
    for (int64_t r = 0; r < text; ++r) slots.push_back(textStart + textKept + r);
  }
  cache->rebuildLogMap();
  return {cache, slots};
}

bool benchCacheFits(const RingLayout& layout, int64_t rows, int64_t textKept) {
  if (rows <= 11) return textKept + rows <= layout.textSlots;
  const int64_t fixed = layout.bridgeSlots + layout.taskPrefixSlots, text = rows / 6;
  return rows > fixed + text && rows - fixed - text <= layout.audioSlots && textKept + text <= layout.textSlots;
}

mx::array benchRun(Qwen3Decoder& decoder, const mx::array& input, const std::vector<int64_t>& writeSlots,
                   RingKVCache& cache, ForwardAblation ablate) {
  using A = ForwardAblation;
  if (!ablate.isDisjoint(A{A::prod, A::resNorm, A::ringAttention}))
    return productionRun(decoder, input, writeSlots, cache, ablate);
  const Plan plan = makePlan(cache, writeSlots, input.dtype());
  if (ablate.contains(A::combined)) return combinedRun(decoder, input, cache, plan);
  return stageRun(decoder, input, writeSlots, cache, ablate, plan);
}

double benchForward(Qwen3Decoder& decoder, const RingLayout& layout, mx::Dtype dtype, int64_t rows, int64_t textKept,
                    ForwardAblation ablate, int iters, int warmup, DraftHead* draftHead) {
  BenchCache bench = benchCache(decoder, layout, dtype, rows, textKept);
  mx::array input = mx::astype(mx::random::normal({1, i32(rows), i32(decoder.config.hiddenSize)}, mx::float32), dtype) *
                    mx::array(0.1f, dtype);
  mx::eval(input);
  auto pass = [&] {
    mx::array out = benchRun(decoder, input, bench.writeSlots, *bench.cache, ablate);
    if (!ablate.contains(ForwardAblation::verify)) {
      mx::eval(out);
      return;
    }
    mx::array tokens = mx::astype(mx::argmax(decoder.lmHead(out), -1), mx::int32);
    if (draftHead) {
      auto drafted = draftHead->draft(out, tokens, decoder, 1);
      TAMSEL_CHECK(drafted.has_value(), "forward benchmark: the draft head does not fit the decoder");
      tokens = mx::concatenate({tokens, mx::astype(mx::take(*drafted, 0, 2), mx::int32)}, 0);
    }
    (void)tokens.to_vector<int32_t>();
  };
  auto wall = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  return timedMedian(iters, warmup, pass, wall);
}

double timedMedian(int iters, int warmup, const std::function<void()>& pass, const std::function<double()>& clock) {
  std::vector<double> times;
  for (int i = 0; i < warmup + iters; ++i) {
    const double start = clock();
    pass();
    if (i >= warmup) times.push_back(clock() - start);
  }
  return upperMedian(std::move(times));
}

double upperMedian(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const std::optional<mx::array>& combinedCache() { return gCombinedCache; }

}  // namespace tamsel::engine
