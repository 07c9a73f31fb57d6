#include "engine/encoder_stream/encoder_span_cache.h"

#include "platform/base/check.h"

namespace tamsel::engine {

EncoderSpanCache::EncoderSpanCache(int64_t nLayers, int64_t maxChunks, bool recursive)
    : maxChunks(maxChunks), recursive(recursive), k(static_cast<size_t>(nLayers)), v(static_cast<size_t>(nLayers)) {}

void EncoderSpanCache::reset() {
  nextChunk = 0;
  chunks = 0;
  settledRows.reset();
  for (auto& slot : k) slot.reset();
  for (auto& slot : v) slot.reset();
}

void EncoderSpanCache::append(int64_t layer, const mx::array& newK, const mx::array& newV, int64_t rows) {
  TAMSEL_CHECK(layer >= 0 && layer < static_cast<int64_t>(k.size()), "EncoderSpanCache.append: layer out of range");
  auto& keys = k[static_cast<size_t>(layer)];
  auto& values = v[static_cast<size_t>(layer)];
  mx::array joinedK = keys ? mx::concatenate({*keys, newK}, 2) : newK;
  mx::array joinedV = values ? mx::concatenate({*values, newV}, 2) : newV;
  if (chunks + 1 > maxChunks) {
    const int32_t drop = static_cast<int32_t>(rows);
    auto tail = [drop](const mx::array& a) {
      return mx::slice(a, {0, 0, drop, 0}, {a.shape(0), a.shape(1), a.shape(2), a.shape(3)});
    };
    joinedK = tail(joinedK);
    joinedV = tail(joinedV);
  }
  keys = std::move(joinedK);
  values = std::move(joinedV);
}

}  // namespace tamsel::engine
