#include "engine/decoder/qwen_attention.h"

#include <cmath>
#include <string>

#include "platform/base/check.h"
#include "mx/fast/fast.h"

namespace tamsel::engine {

namespace {

int32_t i32(int64_t v) { return static_cast<int32_t>(v); }

}  // namespace

QwenAttention::QwenAttention(const Qwen3DecoderConfig& c)
    : config(c), scale(static_cast<float>(std::pow(static_cast<double>(c.headDim), -0.5))) {
  const int hidden = i32(c.hiddenSize), qWidth = i32(c.nHeads * c.headDim), kvWidth = i32(c.nKVHeads * c.headDim);
  set_child("q_proj", std::make_shared<mx::nn::Linear>(hidden, qWidth, false));
  set_child("k_proj", std::make_shared<mx::nn::Linear>(hidden, kvWidth, false));
  set_child("v_proj", std::make_shared<mx::nn::Linear>(hidden, kvWidth, false));
  set_child("o_proj", std::make_shared<mx::nn::Linear>(qWidth, hidden, false));
  set_child("q_norm", std::make_shared<QwenRMSNorm>(c.headDim, c.rmsNormEps));
  set_child("k_norm", std::make_shared<QwenRMSNorm>(c.headDim, c.rmsNormEps));
}

void QwenAttention::fuseProjections() {
  if (fusedQKV) return;
  fusedQKV = FusedProjection::make({wq(), wk(), wv()});
}

mx::array QwenAttention::rope(const mx::array& x, int offset) const {
  return mx::fast::rope(x, i32(config.headDim), false, config.ropeTheta, 1.0f, offset);
}

mx::array QwenAttention::ropeRuns(const mx::array& q, int64_t startPos, const std::vector<PositionRun>& runs) const {
  if (runs.size() < 2) return rope(q, i32(startPos));
  std::vector<mx::array> pieces;
  for (const PositionRun& run : runs) {
    mx::array rows = q[mx::colon, mx::colon, mx::range(run.row, run.row + run.count)];
    pieces.push_back(rope(rows, i32(run.start)));
  }
  return mx::concatenate(pieces, 2);
}

QwenAttention::Heads QwenAttention::heads(const mx::array& q, const mx::array& k, const mx::array& v) const {
  const int b = q.shape(0), rows = q.shape(1), d = i32(config.headDim);
  const int nh = i32(config.nHeads), nkv = i32(config.nKVHeads);
  const std::vector<int> toHeads{0, 2, 1, 3};
  mx::array qh = mx::fast::rms_norm(mx::reshape(q, {b, rows, nh, d}), qNorm()->weight(), qNorm()->eps);
  mx::array kh = mx::fast::rms_norm(mx::reshape(k, {b, rows, nkv, d}), kNorm()->weight(), kNorm()->eps);
  return {mx::transpose(qh, toHeads), mx::transpose(kh, toHeads),
          mx::transpose(mx::reshape(v, {b, rows, nkv, d}), toHeads)};
}

mx::array QwenAttention::merged(const mx::array& attention) {
  mx::array t = mx::transpose(attention, {0, 2, 1, 3});
  return mx::reshape(t, {t.shape(0), t.shape(1), -1});
}

mx::array QwenAttention::operator()(const mx::array& x, int64_t startPos, const std::vector<PositionRun>& positionRuns,
                                    const mx::array& liveIndices, const std::vector<int64_t>& writeSlots,
                                    RingKVCache& cache, int64_t layerIndex, const std::optional<mx::array>& mask,
                                    const QwenLoRAAdapter* adapters, RewindDecoderTrace* trace,
                                    const RingAttention::Forward* fused, const QKVEpilogue::Params* epilogue,
                                    const DecoderAdapter* adapter) {
  TAMSEL_CHECK(layerIndex >= 0 && layerIndex < cache.nLayers(), "decoder attention: layer index outside the cache");
  const bool plain = !adapters && !trace && !adapter;
  std::optional<mx::array> qkv;
  if (plain && epilogue && fusedQKV) qkv = (*fusedQKV)(x);

  if (fused) {
    TAMSEL_CHECK(plain, "decoder attention: the ring kernel runs without adapters or trace");
    mx::array keys, values, queries;
    if (qkv) {
      std::tie(keys, values) = QKVEpilogue::splitKeys(*qkv, kNorm()->weight(), *epilogue);
      queries = *qkv;
    } else {
      const int b = x.shape(0), rows = x.shape(1), d = i32(config.headDim), nkv = i32(config.nKVHeads);
      keys = mx::transpose(mx::fast::rms_norm(mx::reshape((*wk())(x), {b, rows, nkv, d}), kNorm()->weight(),
                                              kNorm()->eps),
                           {0, 2, 1, 3});
      values = mx::transpose(mx::reshape((*wv())(x), {b, rows, nkv, d}), {0, 2, 1, 3});
      queries = (*wq())(x);
    }
    cache.writeKV(layerIndex, writeSlots, keys, values);
    const LayerKV& ring = cache.layers[static_cast<size_t>(layerIndex)];
    return (*wo())(RingAttention::apply(queries, qNorm()->weight(), ring.keys, ring.values, *fused));
  }

  TAMSEL_CHECK(mask.has_value(), "decoder attention: the general path needs a mask");
  auto record = [&](const char* name, const mx::array& a) {
    if (trace) trace->record(RewindDecoderTrace::layerKey(layerIndex, name), a);
  };
  Heads h;
  if (qkv) {
    auto [q, k, v] = QKVEpilogue::split(*qkv, qNorm()->weight(), kNorm()->weight(), *epilogue);
    h = {q, k, v};
  } else {
    mx::array q = (*wq())(x), k = (*wk())(x), v = (*wv())(x);
    if (adapter) {
      for (auto [name, target] : {std::pair{"q_proj", &q}, std::pair{"k_proj", &k}, std::pair{"v_proj", &v}}) {
        if (const DecoderAdapter::FactorPair* f = adapter->pair(layerIndex, name))
          *target = mx::add(*target, mx::astype(mx::matmul(mx::matmul(x, f->a), f->b), target->dtype()));
      }
    }
    if (adapters) {
      q = mx::add(q, mx::multiply(mx::array(adapters->scale), mx::matmul(mx::matmul(x, adapters->qA()), adapters->qB())));
      v = mx::add(v, mx::multiply(mx::array(adapters->scale), mx::matmul(mx::matmul(x, adapters->vA()), adapters->vB())));
    }
    record("q_proj", q);
    record("k_proj", k);
    record("v_proj", v);
    h = heads(q, k, v);
  }
  record("q_norm", h.q);
  record("k_norm", h.k);
  mx::array q = ropeRuns(h.q, startPos, positionRuns);
  record("q_rope", q);
  cache.writeKV(layerIndex, writeSlots, h.k, h.v);
  auto [keys, values] = cache.gatherLiveKV(layerIndex, liveIndices);
  record("k_gather", keys);
  record("v_gather", values);
  keys = rope(keys, 0);
  record("k_rope", keys);
  mx::array attention =
      mx::fast::scaled_dot_product_attention(q, keys, values, scale, mx::astype(*mask, q.dtype()));
  record("attention_context", attention);
  mx::array input = merged(attention);
  mx::array out = (*wo())(input);
  if (adapter) {
    if (const DecoderAdapter::FactorPair* f = adapter->pair(layerIndex, "o_proj"))
      out = mx::add(out, mx::astype(mx::matmul(mx::matmul(input, f->a), f->b), out.dtype()));
  }
  record("attention_output", out);
  return out;
}

mx::array QwenAttention::causal(const mx::array& x) {
  Heads h = heads((*wq())(x), (*wk())(x), (*wv())(x));
  mx::array attention =
      mx::fast::scaled_dot_product_attention(rope(h.q, 0), rope(h.k, 0), h.v, scale, "causal");
  return (*wo())(merged(attention));
}

mx::array QwenAttention::operator()(const mx::array& x, const RingKVCache::KVPlan& plan, RingKVCache& cache,
                                    int64_t layerIndex) {
  Heads h = heads((*wq())(x), (*wk())(x), (*wv())(x));
  mx::array q = mx::fast::rope(h.q, i32(config.headDim), false, config.ropeTheta, 1.0f, plan.startPos);
  cache.writeKVAlong(layerIndex, plan.writeIndices, h.k, h.v);
  auto [keys, values] = cache.gatherLiveKVAlong(layerIndex, plan.liveIndices);
  mx::array attention = mx::fast::scaled_dot_product_attention(q, rope(keys, 0), values, scale, plan.mask);
  return (*wo())(merged(attention));
}

mx::array QwenAttention::lanes(const mx::array& x, const std::vector<LaneAttention>& laneRecords, int64_t layerIndex) {
  TAMSEL_CHECK(static_cast<int32_t>(laneRecords.size()) == x.shape(0), "decoder attention: one record per lane");
  std::vector<std::shared_ptr<const DecoderAdapter>> adapters;
  for (const LaneAttention& lane : laneRecords) adapters.push_back(lane.adapter);
  auto projected = [&](const mx::nn::Linear& layer, const char* name) {
    mx::array y = layer(x);
    if (auto delta = DecoderAdapter::lanes(adapters, layerIndex, name, x, layer.shape().first)) y = mx::add(y, *delta);
    return y;
  };
  Heads h = heads(projected(*wq(), "q_proj"), projected(*wk(), "k_proj"), projected(*wv(), "v_proj"));
  const int padded = x.shape(1);
  std::vector<mx::array> outputs;
  for (size_t i = 0; i < laneRecords.size(); ++i) {
    const LaneAttention& lane = laneRecords[i];
    const int32_t b = static_cast<int32_t>(i), n = i32(lane.rows);
    auto rowsOf = [&](const mx::array& a) { return a[mx::range(b, b + 1), mx::colon, mx::range(0, n)]; };
    mx::array q = ropeRuns(rowsOf(h.q), lane.startPos, lane.positionRuns);
    lane.cache->writeKV(layerIndex, lane.writeSlots, rowsOf(h.k), rowsOf(h.v));
    auto [keys, values] = lane.cache->gatherLiveKV(layerIndex, lane.liveIndices);
    mx::array attention = mx::fast::scaled_dot_product_attention(q, rope(keys, 0), values, scale,
                                                                 mx::astype(lane.mask, q.dtype()));
    mx::array out = mx::reshape(mx::transpose(attention, {0, 2, 1, 3}), {1, n, -1});
    if (n < padded) out = mx::concatenate({out, mx::zeros({1, padded - n, out.shape(2)}, out.dtype())}, 1);
    outputs.push_back(out);
  }
  mx::array input = mx::concatenate(outputs, 0);
  mx::array out = (*wo())(input);
  if (auto delta = DecoderAdapter::lanes(adapters, layerIndex, "o_proj", input, config.hiddenSize))
    out = mx::add(out, *delta);
  return out;
}

}  // namespace tamsel::engine
