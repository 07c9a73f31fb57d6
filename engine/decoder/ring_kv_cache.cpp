#include "engine/decoder/ring_kv_cache.h"

#include <algorithm>
#include <limits>

#include "platform/base/check.h"

namespace tamsel::engine {

namespace {

constexpr float kHidden = -std::numeric_limits<float>::infinity();

int32_t toInt32(int64_t v, const char* what) {
  TAMSEL_CHECK(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(), what);
  return static_cast<int32_t>(v);
}

// Remainder that is never negative.
int64_t wrap(int64_t x, int64_t m) { return ((x % m) + m) % m; }

// The live slots of a map, sorted by their logical position.
std::vector<int32_t> liveSlots(const std::vector<int32_t>& map) {
  std::vector<int32_t> live;
  for (size_t s = 0; s < map.size(); ++s)
    if (map[s] != -1) live.push_back(static_cast<int32_t>(s));
  std::sort(live.begin(), live.end(), [&](int32_t a, int32_t b) { return map[a] < map[b]; });
  return live;
}

mx::array int32Array(const std::vector<int32_t>& v, mx::Shape shape) {
  return mx::array(v.begin(), shape, mx::int32);
}

}  // namespace

RingKVCache::RingKVCache(const RingLayout& layout, int64_t nLayers, int64_t nKVHeads, int64_t headDim,
                         int64_t batch, mx::Dtype dtype)
    : logMap(static_cast<size_t>(layout.totalSlots()), -1),
      audioMeta(static_cast<size_t>(layout.audioSlots)),
      textMeta(static_cast<size_t>(layout.textSlots)),
      layout_(layout),
      nLayers_(nLayers),
      nKVHeads_(nKVHeads),
      headDim_(headDim),
      batch_(batch),
      dtype_(dtype) {
  TAMSEL_CHECK(batch > 0, "ring cache: batch must be positive");
  TAMSEL_CHECK(nLayers >= 0 && nKVHeads > 0 && headDim > 0, "ring cache: dimensions must be positive");
  toInt32(layout.totalSlots(), "ring cache: the trash slot must fit 32 bits");
  mx::Shape shape{toInt32(batch, "ring cache: batch fits 32 bits"), toInt32(nKVHeads, "ring cache: heads fit 32 bits"),
                  static_cast<int32_t>(layout.totalSlots() + 1), toInt32(headDim, "ring cache: headDim fits 32 bits")};
  layers.reserve(static_cast<size_t>(nLayers));
  for (int64_t l = 0; l < nLayers; ++l) layers.push_back({mx::zeros(shape, dtype), mx::zeros(shape, dtype)});
}

std::shared_ptr<RingKVCache> RingKVCache::copy() const {
  auto out = std::make_shared<RingKVCache>(layout_, nLayers_, nKVHeads_, headDim_, batch_, dtype_);
  for (size_t l = 0; l < layers.size(); ++l)
    out->layers[l] = {layers[l].keys[mx::ellipsis], layers[l].values[mx::ellipsis]};
  out->logMap = logMap;
  out->audioCount_ = audioCount_;
  out->audioWriteIndex_ = audioWriteIndex_;
  out->textCount = textCount;
  out->textFirstLive = textFirstLive;
  out->audioMeta = audioMeta;
  out->textMeta = textMeta;
  return out;
}

void RingKVCache::reset() {
  audioCount_ = 0;
  audioWriteIndex_ = 0;
  textCount = 0;
  textFirstLive = 0;
  std::fill(logMap.begin(), logMap.end(), -1);
}

int64_t RingKVCache::allocateAudioSlot(int64_t pulseStamp) {
  TAMSEL_CHECK(layout_.audioSlots > 0, "ring cache: audio slot allocated without an audio ring");
  int64_t r = audioWriteIndex_ % layout_.audioSlots;
  audioMeta[static_cast<size_t>(r)].pulseStamp = pulseStamp;
  TAMSEL_CHECK(audioWriteIndex_ < std::numeric_limits<int64_t>::max(), "ring cache: audio write index overflows");
  audioWriteIndex_ += 1;
  if (audioCount_ < layout_.audioSlots) audioCount_ += 1;
  return layout_.audioBase() + r;
}

std::optional<int64_t> RingKVCache::allocateTextSlot(int64_t pulseStamp) {
  TAMSEL_CHECK(layout_.textSlots > 0, "ring cache: text slot allocated without a text window");
  TAMSEL_CHECK(textFirstLive >= 0 && textCount >= 0, "ring cache: negative text window");
  if (textCount >= layout_.textSlots) return std::nullopt;
  int64_t r = (textFirstLive + textCount) % layout_.textSlots;
  textMeta[static_cast<size_t>(r)].pulseStamp = pulseStamp;
  textCount += 1;
  return layout_.textBase() + r;
}

void RingKVCache::rewindText(int64_t count) { textCount = std::max<int64_t>(textCount - count, 0); }

int64_t RingKVCache::syncEvictText() {
  if (audioCount_ < 1) return 0;
  const int64_t oldest = wrap(audioWriteIndex_ - audioCount_, layout_.audioSlots);
  const int64_t stamp = audioMeta[static_cast<size_t>(oldest)].pulseStamp;
  if (textCount == 0) return 0;
  TAMSEL_CHECK(textFirstLive >= 0 && textCount > 0 && textCount <= layout_.textSlots,
               "ring cache: text window out of range");
  // Text ordinal t lives at textMeta[t mod textSlots], the same place allocateTextSlot wrote it.
  int64_t kept = 0;
  while (kept < textCount &&
         textMeta[static_cast<size_t>((textFirstLive + kept) % layout_.textSlots)].pulseStamp < stamp)
    ++kept;
  const int64_t dropped = kept;
  textFirstLive += dropped;
  textCount -= dropped;
  return dropped;
}

std::vector<int32_t> RingKVCache::logicalMap(int64_t first, int64_t count) const {
  TAMSEL_CHECK(first >= 0 && count >= 0, "ring cache: negative text window");
  std::vector<int32_t> map(static_cast<size_t>(layout_.totalSlots()), -1);
  int64_t p = 0;
  auto place = [&](int64_t slot, int64_t position) {
    map[static_cast<size_t>(slot)] = toInt32(position, "ring cache: logical position exceeds 32 bits");
  };
  for (int64_t s = 0; s < layout_.prefixSlots; ++s) place(s, p++);
  if (audioCount_ > 0) {
    TAMSEL_CHECK(layout_.audioSlots > 0, "ring cache: audio map without an audio ring");
    const int64_t o = audioWriteIndex_ - audioCount_;
    for (int64_t k = 0; k < audioCount_; ++k) place(layout_.audioBase() + wrap(o + k, layout_.audioSlots), p++);
  }
  for (int64_t s = layout_.bridgeBase(); s < layout_.textBase(); ++s) place(s, p++);
  if (count > 0) {
    TAMSEL_CHECK(layout_.textSlots > 0, "ring cache: text map without a text window");
    for (int64_t k = 0; k < count; ++k) place(layout_.textBase() + (first + k) % layout_.textSlots, p + k);
  }
  return map;
}

int64_t RingKVCache::rebuildLogMap() {
  logMap = logicalMap(textFirstLive, textCount);
  return static_cast<int64_t>(std::count_if(logMap.begin(), logMap.end(), [](int32_t p) { return p != -1; }));
}

mx::array RingKVCache::liveSlotIndices() const {
  std::vector<int32_t> live = liveSlots(logMap);
  return int32Array(live, {static_cast<int32_t>(live.size())});
}

mx::array RingKVCache::positionIDs(const std::vector<int64_t>& slots) const {
  std::vector<int32_t> ids;
  ids.reserve(slots.size());
  for (int64_t s : slots) {
    TAMSEL_CHECK(s >= 0 && s < static_cast<int64_t>(logMap.size()), "ring cache: slot outside the map");
    ids.push_back(logMap[static_cast<size_t>(s)]);
  }
  return int32Array(ids, {static_cast<int32_t>(ids.size())});
}

mx::array RingKVCache::buildCausalMask(const std::vector<int64_t>& querySlots) const {
  const std::vector<int32_t> live = liveSlots(logMap);
  const size_t nq = querySlots.size(), nl = live.size();
  std::vector<float> mask(nq * nl, kHidden);
  for (size_t i = 0; i < nq; ++i) {
    const int64_t q = querySlots[i];
    TAMSEL_CHECK(q >= 0 && q < static_cast<int64_t>(logMap.size()), "ring cache: query slot outside the map");
    const int32_t p = logMap[static_cast<size_t>(q)];
    if (p == -1) continue;
    for (size_t j = 0; j < nl; ++j)
      if (logMap[static_cast<size_t>(live[j])] <= p) mask[i * nl + j] = 0.0f;
  }
  return mx::array(mask.begin(), {1, 1, static_cast<int32_t>(nq), static_cast<int32_t>(nl)}, mx::float32);
}

void RingKVCache::checkLayer(int64_t layer) const {
  TAMSEL_CHECK(layer >= 0 && layer < nLayers_, "ring cache: layer index out of range");
}

void RingKVCache::writeKV(int64_t layer, const std::vector<int64_t>& slots, const mx::array& keys,
                          const mx::array& values) {
  checkLayer(layer);
  if (slots.empty()) return;
  for (int64_t s : slots)
    TAMSEL_CHECK(s >= 0 && s <= layout_.totalSlots(), "ring cache: write slot outside the ring");
  const bool oneRun = std::adjacent_find(slots.begin(), slots.end(), [](int64_t a, int64_t b) {
                        return b != a + 1;
                      }) == slots.end();
  LayerKV& kv = layers[static_cast<size_t>(layer)];
  if (oneRun) {
    const int32_t s = static_cast<int32_t>(slots.front()), n = static_cast<int32_t>(slots.size());
    const mx::Shape& shape = kv.keys.shape();
    auto rows = [&](const mx::array& a) {
      return a.shape(2) == n ? a : mx::slice(a, {0, 0, 0, 0}, {a.shape(0), a.shape(1), n, a.shape(3)});
    };
    mx::Shape start{0, 0, s, 0}, stop{shape[0], shape[1], s + n, shape[3]};
    kv.keys = mx::slice_update(std::move(kv.keys), rows(keys), start, stop);
    kv.values = mx::slice_update(std::move(kv.values), rows(values), start, stop);
    return;
  }
  if (!scatterIndex_.second || scatterIndex_.first != slots) {
    std::vector<int32_t> idx(slots.begin(), slots.end());
    scatterIndex_ = {slots, int32Array(idx, {1, 1, static_cast<int32_t>(idx.size()), 1})};
  }
  kv.keys = mx::put_along_axis(std::move(kv.keys), *scatterIndex_.second, keys, 2);
  kv.values = mx::put_along_axis(std::move(kv.values), *scatterIndex_.second, values, 2);
}

void RingKVCache::writeKVAlong(int64_t layer, const mx::array& along, const mx::array& keys,
                               const mx::array& values) {
  checkLayer(layer);
  LayerKV& kv = layers[static_cast<size_t>(layer)];
  kv.keys = mx::put_along_axis(std::move(kv.keys), along, keys, 2);
  kv.values = mx::put_along_axis(std::move(kv.values), along, values, 2);
}

std::pair<mx::array, mx::array> RingKVCache::gatherLiveKV(int64_t layer, const mx::array& indices) const {
  checkLayer(layer);
  const LayerKV& kv = layers[static_cast<size_t>(layer)];
  return {mx::take(kv.keys, indices, 2), mx::take(kv.values, indices, 2)};
}

std::pair<mx::array, mx::array> RingKVCache::gatherLiveKV(int64_t layer) const {
  return gatherLiveKV(layer, liveSlotIndices());
}

std::pair<mx::array, mx::array> RingKVCache::gatherLiveKVAlong(int64_t layer, const mx::array& along) const {
  checkLayer(layer);
  const LayerKV& kv = layers[static_cast<size_t>(layer)];
  return {mx::take_along_axis(kv.keys, along, 2), mx::take_along_axis(kv.values, along, 2)};
}

RingKVCache::KVPlan RingKVCache::plan(const std::vector<LaneStep>& steps) const {
  TAMSEL_CHECK(static_cast<int64_t>(steps.size()) == batch_, "ring cache: one plan step per batch row");
  size_t nQuery = 0, nLive = 0;
  std::vector<std::vector<int32_t>> live;
  for (const LaneStep& step : steps) {
    nQuery = std::max(nQuery, step.writeSlots.size());
    live.push_back(liveSlots(step.logMap));
    nLive = std::max(nLive, live.back().size());
  }
  const int32_t trash = toInt32(layout_.totalSlots(), "ring cache: the trash slot must fit 32 bits");
  const size_t b = steps.size();
  std::vector<int32_t> writes(b * nQuery, trash), liveIdx(b * nLive, 0), start(b, 0);
  std::vector<float> mask(b * nQuery * nLive, kHidden);
  for (size_t k = 0; k < b; ++k) {
    const LaneStep& step = steps[k];
    auto positionOf = [&](int64_t slot) {
      TAMSEL_CHECK(slot >= 0 && slot < static_cast<int64_t>(step.logMap.size()), "ring cache: slot outside the map");
      return step.logMap[static_cast<size_t>(slot)];
    };
    for (size_t l = 0; l < step.writeSlots.size(); ++l)
      writes[k * nQuery + l] = toInt32(step.writeSlots[l], "ring cache: slot exceeds 32 bits");
    std::copy(live[k].begin(), live[k].end(), liveIdx.begin() + static_cast<std::ptrdiff_t>(k * nLive));
    for (size_t l = 0; l < nQuery; ++l) {
      float* row = mask.data() + (k * nQuery + l) * nLive;
      if (l < step.writeSlots.size()) {
        const int32_t p = positionOf(step.writeSlots[l]);
        for (size_t m = 0; m < live[k].size(); ++m)
          if (step.logMap[static_cast<size_t>(live[k][m])] <= p) row[m] = 0.0f;
      } else if (nLive > 0) {
        row[0] = 0.0f;  // a padding row sees column 0 so its softmax is defined; it writes the trash slot
      }
    }
    if (!step.writeSlots.empty()) start[k] = positionOf(step.writeSlots.front());
  }
  const int32_t bi = static_cast<int32_t>(b), qi = static_cast<int32_t>(nQuery), li = static_cast<int32_t>(nLive);
  return KVPlan{int32Array(writes, {bi, 1, qi, 1}), int32Array(liveIdx, {bi, 1, li, 1}),
                mx::array(mask.begin(), {bi, 1, qi, li}, mx::float32), int32Array(start, {bi}),
                static_cast<int64_t>(nQuery)};
}

}  // namespace tamsel::engine
