// The forward passes of Qwen3Decoder: streaming over a ring cache (with its fast-path decisions,
// research hooks and traces), plan, lanes and causal forwards, and the rotary calibration basis.
#include <cstdint>
#include <set>
#include <string>

#include "engine/decoder/qwen3_decoder.h"
#include "platform/base/check.h"
#include "mx/fast/fast.h"

namespace tamsel::engine {

namespace {

mx::array rmsNorm(const mx::array& x, const QwenRMSNorm& norm) { return mx::fast::rms_norm(x, norm.weight(), norm.eps); }

mx::array int32Array(const std::vector<int64_t>& values) {
  std::vector<int32_t> v;
  v.reserve(values.size());
  for (int64_t x : values) {
    TAMSEL_CHECK(x >= INT32_MIN && x <= INT32_MAX, "decoder forward: a slot or position exceeds 32 bits");
    v.push_back(static_cast<int32_t>(x));
  }
  return mx::array(v.begin(), {static_cast<int32_t>(v.size())}, mx::int32);
}

// The kernel record for a query input of another row stride: only the parameter array differs.
RingAttention::Forward withQueryStride(const RingAttention::Forward& record, int64_t stride) {
  std::vector<int32_t> p = record.intParams.to_vector<int32_t>();
  TAMSEL_CHECK(stride >= 0 && stride <= INT32_MAX, "decoder forward: the query stride exceeds 32 bits");
  p[4] = static_cast<int32_t>(stride);
  RingAttention::Forward out = record;
  out.intParams = mx::array(p.begin(), {static_cast<int32_t>(p.size())}, mx::int32);
  return out;
}

}  // namespace

mx::array Qwen3Decoder::forward(const mx::array& inputEmbeds, const std::vector<int64_t>& writeSlots,
                                RingKVCache& cache, std::shared_ptr<const DecoderAdapter> adapter) {
  if (adapter) {
    TAMSEL_CHECK(!goldenRecorder && !researchCapture,
                 "decoder forward: an adapter cannot run with a golden recorder or a research capture");
    std::optional<Arrays> noCapture;
    return runForward(inputEmbeds, writeSlots, cache, noCapture, adapter);
  }
  return prefillHiddens(inputEmbeds, writeSlots, cache);
}

mx::array Qwen3Decoder::prefillHiddens(const mx::array& x, const std::vector<int64_t>& writeSlots, RingKVCache& cache) {
  if (goldenRecorder) {
    if (std::optional<Arrays> before = goldenRecorder->beginDecoder(x, writeSlots, cache)) {
      mx::array hidden = forwardUnrecorded(x, writeSlots, cache);
      const int32_t n = hidden.shape(1);
      mx::array logits = lmHead(hidden[mx::colon, mx::range(n - 1, n)]);
      goldenRecorder->endDecoder(std::move(*before), hidden, logits, cache);
      return hidden;
    }
  }
  return forwardUnrecorded(x, writeSlots, cache);
}

mx::array Qwen3Decoder::forwardUnrecorded(const mx::array& inputEmbeds, const std::vector<int64_t>& writeSlots,
                                          RingKVCache& cache) {
  std::optional<Arrays> capture;
  if (!researchCapture) return runForward(inputEmbeds, writeSlots, cache, capture, nullptr);
  capture.emplace();
  mx::array result = runForward(inputEmbeds, writeSlots, cache, capture, nullptr);
  Arrays arrays = capture ? std::move(*capture) : Arrays{};
  arrays.insert_or_assign("expected_hidden", result);
  arrays.insert_or_assign("expected_logits", lmHead(result));
  researchCapture(arrays);
  return result;
}

mx::array Qwen3Decoder::runForward(const mx::array& x, const std::vector<int64_t>& writeSlots, RingKVCache& cache,
                                   std::optional<Arrays>& capture,
                                   const std::shared_ptr<const DecoderAdapter>& adapter) {
  TAMSEL_CHECK(!writeSlots.empty(), "decoder forward: no write slots");
  const int64_t rows = static_cast<int64_t>(writeSlots.size());
  std::vector<int64_t> positions;
  positions.reserve(writeSlots.size());
  for (int64_t slot : writeSlots) {
    TAMSEL_CHECK(slot >= 0 && slot < static_cast<int64_t>(cache.logMap.size()),
                 "decoder forward: a write slot lies outside the cache's map");
    positions.push_back(cache.logMap[static_cast<size_t>(slot)]);
  }
  const int64_t startPos = positions.front();
  const std::vector<PositionRun> positionRuns = PositionRun::runs(positions);
  const mx::array live = cache.liveSlotIndices();
  const std::vector<std::shared_ptr<QwenTransformerBlock>> blocks = layers();

  std::optional<QKVEpilogue::Params> epilogue;
  // The fused kernels cut heads of 128; other head widths run the general path.
  const bool kernelHeads = config.headDim == QKVEpilogue::headDim && config.headDim == RingAttention::headDim;
  if (kernelHeads && !blocks.empty() && blocks[0]->attention()->fusedQKV) epilogue.emplace(config, rows);

  const bool hooksQuiet = !capture && !rewindTrace && researchActiveLayers.empty() && !adapter;
  // Two strides of query input may meet in one forward (a layer whose projections could not be fused
  // reads plain queries while layer 0 is fused); each layer gets the record matching its input.
  std::optional<RingAttention::Forward> ringPlain, ringFused;
  std::optional<mx::array> mask;
  if (fusedRingAttention && kernelHeads && rows <= RingAttention::maxRows() && hooksQuiet) {
    const int64_t plainStride = config.headDim * config.nHeads;
    ringPlain = RingAttention::Forward::make(cache, writeSlots, config.nHeads, plainStride, config.ropeTheta,
                                             config.rmsNormEps);
    if (epilogue) ringFused = withQueryStride(*ringPlain, config.headDim * (config.nHeads + 2 * config.nKVHeads));
  } else {
    mask = mx::astype(cache.buildCausalMask(writeSlots), x.dtype());
  }
  auto ringFor = [&](const QwenAttention& attention) -> const RingAttention::Forward* {
    if (!ringPlain) return nullptr;
    return epilogue && attention.fusedQKV ? &*ringFused : &*ringPlain;
  };
  const QKVEpilogue::Params* epiloguePtr = epilogue ? &*epilogue : nullptr;

  // The residual-norm kernel takes widths that are multiples of 128 up to 4096.
  const bool normFits = config.hiddenSize % 128 == 0 && config.hiddenSize <= 4096;
  if (fusedResidualNorm && normFits && hooksQuiet && !researchLiveCondition) {
    const ResidualNorm::Params& params = residualNormParams();
    if (blocks.empty()) return rmsNorm(x, *finalNorm());
    mx::array h = x;
    mx::array y = rmsNorm(x, *blocks[0]->inputLayerNorm());
    for (size_t i = 0; i < blocks.size(); ++i) {
      const QwenTransformerBlock& block = *blocks[i];
      QwenAttention& attention = *block.attention();
      mx::array a = attention(y, startPos, positionRuns, live, writeSlots, cache, static_cast<int64_t>(i), mask,
                              nullptr, nullptr, ringFor(attention), epiloguePtr, nullptr);
      std::tie(h, y) = ResidualNorm::apply(h, a, block.postAttentionLayerNorm()->weight(), params);
      mx::array m = (*block.mlpModule())(y);
      const mx::array& next =
          i + 1 < blocks.size() ? blocks[i + 1]->inputLayerNorm()->weight() : finalNorm()->weight();
      std::tie(h, y) = ResidualNorm::apply(h, m, next, params);
    }
    return y;
  }

  RewindDecoderTrace* trace = rewindTrace.get();
  const auto [firstResearch, researchEnd] = researchLayerRange();
  const std::vector<std::shared_ptr<QwenLoRAAdapter>> research = researchAdapters();
  const std::vector<std::shared_ptr<const DecoderAdapter>> mlpAdapters{adapter};
  mx::array h = x;
  for (size_t li = 0; li < blocks.size(); ++li) {
    const int64_t i = static_cast<int64_t>(li);
    auto record = [&](const char* name, const mx::array& a) {
      if (trace) trace->record(RewindDecoderTrace::layerKey(i, name), a);
    };
    if (i == firstResearch) {
      if (researchLiveCondition) {
        // Only the row written to the last task-prefix slot carries the condition.
        const int64_t conditioned = cache.layout().textBase() - 1;
        std::vector<float> at(writeSlots.size());
        for (size_t r = 0; r < writeSlots.size(); ++r) at[r] = writeSlots[r] == conditioned ? 1.0f : 0.0f;
        const mx::array where(at.begin(), {1, static_cast<int32_t>(rows), 1}, mx::float32);
        h = mx::add(h, mx::astype(mx::multiply(where, *researchLiveCondition), h.dtype()));
      }
      if (capture) {
        for (int64_t j = firstResearch; j < researchEnd; ++j) {
          const LayerKV& ring = cache.layers.at(static_cast<size_t>(j));
          capture->insert_or_assign("keys_" + std::to_string(j), ring.keys);
          capture->insert_or_assign("values_" + std::to_string(j), ring.values);
        }
        capture->insert_or_assign("input", h);
        capture->insert_or_assign("log_map", mx::array(cache.logMap.begin(),
                                                       {static_cast<int32_t>(cache.logMap.size())}, mx::int32));
        capture->insert_or_assign("write_slots", int32Array(writeSlots));
      }
    }
    const QwenLoRAAdapter* lora = researchActiveLayers.contains(i) ? research.at(li).get() : nullptr;
    const QwenTransformerBlock& block = *blocks[li];
    QwenAttention& attention = *block.attention();
    record("input", h);
    mx::array y = rmsNorm(h, *block.inputLayerNorm());
    record("input_norm", y);
    mx::array a = attention(y, startPos, positionRuns, live, writeSlots, cache, i, mask, lora, trace,
                            ringFor(attention), epiloguePtr, adapter.get());
    mx::array g = mx::add(h, a);
    record("attention_residual", g);
    mx::array z = rmsNorm(g, *block.postAttentionLayerNorm());
    record("post_attention_norm", z);
    mx::array m = block.mlp(z, mlpAdapters, i);
    record("mlp_down", m);
    h = mx::add(g, m);
    record("output", h);
  }
  mx::array result = rmsNorm(h, *finalNorm());
  if (trace) trace->record("final_norm", result);
  return result;
}

mx::array Qwen3Decoder::prefillTokens(std::span<const int32_t> ids, const std::vector<int64_t>& writeSlots,
                                      RingKVCache& cache, std::shared_ptr<const DecoderAdapter> adapter) {
  const mx::array tokens(ids.begin(), {1, static_cast<int32_t>(ids.size())}, mx::int32);
  return forward(embed(tokens), writeSlots, cache, std::move(adapter));
}

std::pair<mx::array, mx::array> Qwen3Decoder::stepToken(int32_t id, int64_t writeSlot, RingKVCache& cache,
                                                        std::shared_ptr<const DecoderAdapter> adapter) {
  mx::array hidden = forward(embed(mx::array({id}, {1, 1}, mx::int32)), {writeSlot}, cache, std::move(adapter));
  return {hidden, lmHead(hidden)};
}

mx::array Qwen3Decoder::forwardPlan(const mx::array& inputEmbeds, const RingKVCache::KVPlan& plan, RingKVCache& cache) {
  TAMSEL_CHECK(inputEmbeds.ndim() == 3 && inputEmbeds.shape(0) == cache.batch() && inputEmbeds.shape(1) == plan.nQuery,
               "decoder plan forward: the input must be [cache batch, plan queries, hidden]");
  mx::array x = inputEmbeds;
  const std::vector<std::shared_ptr<QwenTransformerBlock>> blocks = layers();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const QwenTransformerBlock& block = *blocks[i];
    mx::array h = mx::add(x, (*block.attention())(rmsNorm(x, *block.inputLayerNorm()), plan, cache,
                                                  static_cast<int64_t>(i)));
    x = mx::add(h, (*block.mlpModule())(rmsNorm(h, *block.postAttentionLayerNorm())));
  }
  return rmsNorm(x, *finalNorm());
}

std::vector<mx::array> Qwen3Decoder::forwardLanes(const std::vector<LaneForward>& lanes) {
  if (lanes.size() == 1) return {forward(lanes[0].inputEmbeds, lanes[0].writeSlots, *lanes[0].cache, lanes[0].adapter)};
  TAMSEL_CHECK(!lanes.empty(), "decoder lanes forward: no lanes");
  TAMSEL_CHECK(!goldenRecorder && !researchCapture && !rewindTrace && !researchLiveCondition &&
                   researchActiveLayers.empty(),
               "decoder lanes forward: a diagnostic or research hook is active");
  std::set<const RingKVCache*> caches;
  for (const LaneForward& lane : lanes) caches.insert(lane.cache.get());
  TAMSEL_CHECK(caches.size() == lanes.size(), "decoder lanes forward: two lanes share one cache");

  const mx::Dtype dtype = lanes[0].inputEmbeds.dtype();
  int32_t padded = 0;
  for (const LaneForward& lane : lanes) padded = std::max(padded, static_cast<int32_t>(lane.writeSlots.size()));
  std::vector<LaneAttention> records;
  std::vector<mx::array> inputs;
  std::vector<std::shared_ptr<const DecoderAdapter>> adapters;
  for (const LaneForward& lane : lanes) {
    records.emplace_back(lane, dtype);
    mx::array in = mx::astype(lane.inputEmbeds, dtype);
    const int32_t n = in.shape(1);
    if (n < padded) in = mx::concatenate({in, mx::zeros({1, padded - n, in.shape(2)}, dtype)}, 1);
    inputs.push_back(in);
    adapters.push_back(lane.adapter);
  }
  mx::array x = mx::concatenate(inputs, 0);
  const std::vector<std::shared_ptr<QwenTransformerBlock>> blocks = layers();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const QwenTransformerBlock& block = *blocks[i];
    const int64_t li = static_cast<int64_t>(i);
    mx::array h = mx::add(x, block.attention()->lanes(rmsNorm(x, *block.inputLayerNorm()), records, li));
    x = mx::add(h, block.mlp(rmsNorm(h, *block.postAttentionLayerNorm()), adapters, li));
  }
  const mx::array out = rmsNorm(x, *finalNorm());
  std::vector<mx::array> results;
  for (size_t i = 0; i < lanes.size(); ++i) {
    const int32_t b = static_cast<int32_t>(i), n = static_cast<int32_t>(lanes[i].writeSlots.size());
    results.push_back(out[mx::range(b, b + 1), mx::range(0, n), mx::colon]);
  }
  return results;
}

mx::array Qwen3Decoder::forwardCausal(const mx::array& x) {
  mx::array h = x;
  for (const auto& block : layers()) h = block->causal(h);
  return rmsNorm(h, *finalNorm());
}

Qwen3Decoder::Arrays Qwen3Decoder::goldenRoPEBasis(int64_t positions) {
  TAMSEL_CHECK(positions >= 0 && positions <= INT32_MAX, "decoder rotary basis: a position count within 32 bits");
  TAMSEL_CHECK(config.nLayers > 0, "decoder rotary basis: the decoder has no layer");
  const int32_t d = static_cast<int32_t>(config.headDim), n = static_cast<int32_t>(positions);
  std::vector<float> row(static_cast<size_t>(d), 0.0f);
  for (int32_t i = 0; i < d / 2; ++i) row[static_cast<size_t>(i)] = 1.0f;
  const mx::array input = mx::broadcast_to(mx::array(row.begin(), {1, 1, 1, d}, mx::float32), {1, 1, n, d});
  const mx::array basis = mx::contiguous(input);
  return {{"rope_f32_basis_input", basis}, {"rope_f32_basis", layers()[0]->attention()->rope(basis, 0)}};
}

}  // namespace tamsel::engine
