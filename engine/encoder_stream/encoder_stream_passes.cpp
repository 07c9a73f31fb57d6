#include "engine/encoder_stream/encoder_stream_passes.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/base/check.h"

namespace tamsel::engine {

mx::array chunkCausalMask(Qwen3AudioEncoder& encoder, int64_t chunks, int64_t rows) {
  const int64_t key = chunks * 1000 + rows;
  if (const auto cached = encoder.chunkCausalMasks.find(key); cached != encoder.chunkCausalMasks.end()) {
    return cached->second;
  }
  const int64_t n = chunks * rows;
  mx::array mask = mx::zeros({1, 1, static_cast<int32_t>(n), static_cast<int32_t>(n)}, mx::float32);
  float* values = mask.data<float>();
  for (int64_t i = 0; i < n; ++i) {
    const int64_t visibleEnd = (i / rows + 1) * rows;
    std::fill(values + i * n + visibleEnd, values + (i + 1) * n, -std::numeric_limits<float>::infinity());
  }
  encoder.chunkCausalMasks.emplace(key, mask);
  return mask;
}

mx::array encodeSpan(Qwen3AudioEncoder& encoder, const mx::array& chunks, std::optional<int64_t> lastChunkFrames,
                     bool chunkCausal, const std::optional<EncoderBand>& band) {
  TAMSEL_CHECK(!(chunkCausal && band), "encodeSpan: chunk-causal attention and a band exclude each other");
  const auto [x, w] = encoder.chunkFrontend(chunks, lastChunkFrames);
  const int64_t n = chunks.shape(1);
  const int32_t r = x.shape(1);
  std::optional<mx::array> mask;
  if (chunkCausal && n >= 2) {
    mask = mx::slice(chunkCausalMask(encoder, n, w), {0, 0, 0, 0}, {1, 1, r, r});
  } else if (band) {
    std::vector<BandChunk> list;
    for (int64_t i = 0; i + 1 < n; ++i) list.push_back({i, w});
    list.push_back({n - 1, r - w * (n - 1)});
    mask = band->mask(list, list);
  }
  mx::array rows = x;
  for (const auto& layer : encoder.layers()) rows = (*layer)(rows, mask);
  return encoder.outputHead(rows);
}

mx::array encodeWindows(Qwen3AudioEncoder& encoder, const mx::array& windows) {
  return encodeSpan(encoder, mx::expand_dims(windows, 1), std::nullopt, false, std::nullopt);
}

mx::array encodeChunk(Qwen3AudioEncoder& encoder, const mx::array& chunk, bool complete, EncoderSpanCache& cache) {
  const auto& config = encoder.config;
  TAMSEL_CHECK(chunk.ndim() == 3 && chunk.shape(0) == 1 && chunk.shape(1) == config.melBins &&
                   chunk.shape(2) == config.chunkFrames(),
               "encodeChunk: the chunk must be [1, melBins, chunk frames]");
  const auto [frontend, w] = encoder.chunkFrontend(mx::expand_dims(chunk, 1));
  const auto layers = encoder.layers();

  mx::array x = frontend;
  for (size_t i = 0; i < layers.size(); ++i) {
    std::optional<EncoderKV> prefix;
    if (cache.chunks >= 1 && cache.k[i] && cache.v[i]) prefix = EncoderKV{*cache.k[i], *cache.v[i]};
    auto step = layers[i]->forward(x, prefix, std::nullopt);
    if (complete && cache.recursive) cache.append(static_cast<int64_t>(i), step.k, step.v, w);
    x = std::move(step.out);
  }
  mx::array out = encoder.outputHead(x);
  if (!complete) return out;

  if (cache.recursive) {
    cache.settledRows = out;
  } else {
    // The cache keeps every chunk's keys as if it had been encoded alone.
    mx::array alone = frontend;
    for (size_t i = 0; i < layers.size(); ++i) {
      auto step = layers[i]->forward(alone, std::nullopt, std::nullopt);
      cache.append(static_cast<int64_t>(i), step.k, step.v, w);
      alone = std::move(step.out);
    }
    cache.settledRows = encoder.outputHead(alone);
  }
  cache.chunks = std::min(cache.maxChunks, cache.chunks + 1);
  cache.nextChunk += 1;
  return out;
}

mx::array encodeTail(const Qwen3AudioEncoder& encoder, const mx::array& frontend, int64_t rowsPerChunk,
                     EncoderFrozenStore& frozen, std::span<const int64_t> settle, const std::optional<mx::array>& mask,
                     const EncoderFusion* fusion) {
  if (encoder.fusedLayers) {
    TAMSEL_CHECK(fusion != nullptr, "encodeTail: a fused encoder needs its fused projections");
    return encodeTailFused(encoder, *fusion, frontend, rowsPerChunk, frozen, settle, mask);
  }
  const auto layers = encoder.layers();
  mx::array x = frontend;
  for (size_t i = 0; i < layers.size(); ++i) {
    const int64_t layer = static_cast<int64_t>(i);
    std::optional<EncoderKV> prefix;
    if (auto kv = frozen.keys(layer)) prefix = EncoderKV{std::move(kv->k), std::move(kv->v)};
    auto step = layers[i]->forward(x, prefix, mask);
    for (size_t j = 0; j < settle.size(); ++j) {
      const int64_t first = settle[j] * rowsPerChunk;
      frozen.store(layer, static_cast<int64_t>(j), storedRows(step.k, first, rowsPerChunk),
                   storedRows(step.v, first, rowsPerChunk));
    }
    x = std::move(step.out);
  }
  return encoder.outputHead(x);
}

mx::array encodeTailChunks(const Qwen3AudioEncoder& encoder, const mx::array& chunks,
                           std::optional<int64_t> lastChunkFrames, EncoderFrozenStore& frozen,
                           std::span<const int64_t> settle, const std::optional<mx::array>& mask,
                           const EncoderFusion* fusion) {
  TAMSEL_CHECK(chunks.ndim() == 4 && chunks.shape(0) == 1, "encodeTail: the tail pass takes a batch of 1");
  const int64_t n = chunks.shape(1);
  for (int64_t s : settle) {
    TAMSEL_CHECK(s >= 0 && s < n, "encodeTail: a settle index lies past the tail");
    TAMSEL_CHECK(!lastChunkFrames || s != n - 1 || *lastChunkFrames == encoder.config.chunkFrames(),
                 "encodeTail: only complete chunks settle");
  }
  const auto [x, w] = encoder.chunkFrontend(chunks, lastChunkFrames);
  return encodeTail(encoder, x, w, frozen, settle, mask, fusion);
}

}  // namespace tamsel::engine
