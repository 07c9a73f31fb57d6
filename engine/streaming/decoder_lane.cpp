// The decoder lane: its scaffold, the hand queue and the word timer's capture.
#include "engine/streaming/decoder_lane.h"

#include <algorithm>

#include "engine/streaming/pulse_support.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

using pulse::rowRange;

// Fresh handles of each layer's arrays: later writes to the ring do not reach them.
std::vector<LayerKV> detached(const std::vector<LayerKV>& layers) {
  std::vector<LayerKV> out;
  for (const auto& layer : layers) out.push_back({mx::copy(layer.keys), mx::copy(layer.values)});
  return out;
}

}  // namespace

DecoderLane::DecoderLane(std::shared_ptr<RingKVCache> cache, std::vector<int32_t> prefixIDs,
                         std::vector<int32_t> bridgeIDs, std::vector<int32_t> taskPrefixIDs)
    : cache(std::move(cache)),
      prefixIDs(std::move(prefixIDs)),
      bridgeIDs(std::move(bridgeIDs)),
      taskPrefixIDs(std::move(taskPrefixIDs)) {
  pulseLoop.eosTokenID = PulseLoop::streamingEndToken;
  pulseLoop.rewindDepth = 8;
  pulseLoop.maxTokensPerPulse = 45;
}

void DecoderLane::setWordTimer(std::shared_ptr<HeadWordTimer> timer) {
  wordTimer_ = std::move(timer);
  pulseLoop.timingCapture = wordTimer_ ? wordTimer_->capture() : nullptr;
}

void DecoderLane::setPrefixEmbeds(std::optional<mx::array> rows) {
  TAMSEL_CHECK(!scaffoldReady, "decoder lane: prefix rows set after the scaffold was built");
  prefixEmbeds_ = std::move(rows);
}

void DecoderLane::ensureScaffold(Qwen3Decoder& decoder) {
  if (scaffoldReady) return;
  const mx::array prefix =
      prefixEmbeds_ ? *prefixEmbeds_ : decoder.embed(mx::array(prefixIDs.begin(), {1, int32_t(prefixIDs.size())}, mx::int32));
  pulseLoop.initializeScaffold(prefix, bridgeIDs, taskPrefixIDs, decoder, *cache);
  scaffoldReady = true;
  if (onScaffold) {
    const auto hook = std::move(onScaffold);
    onScaffold = nullptr;
    hook(detached(cache->layers));
  }
}

void DecoderLane::adoptScaffold(const std::vector<LayerKV>& layers) {
  TAMSEL_CHECK(!scaffoldReady && int64_t(layers.size()) == cache->nLayers(),
               "decoder lane: a scaffold adopted twice or with another layer count");
  cache->layers = detached(layers);
  pulseLoop.adoptScaffold(bridgeIDs, taskPrefixIDs, *cache);
  scaffoldReady = true;
}

std::optional<int64_t> DecoderLane::need() const {
  if (!rowBase) return pendingHand ? std::optional(pendingHand->start) : std::nullopt;
  const auto& live = pulseLoop.liveAudioHiddens();
  const int64_t resident = std::min<int64_t>(cache->audioCount(), live ? live->shape(1) : 0);
  int64_t need = rowsEnd() - resident;
  if (pendingHand) need = std::min(need, pendingHand->start);
  return need;
}

void DecoderLane::queueHand(int64_t start, const mx::array& handed) {
  mx::array rows = handed;
  const int64_t n = rows.shape(1);
  if (rowBase) {
    const auto& live = pulseLoop.liveAudioHiddens();
    const int64_t known = rowsEnd() - std::min<int64_t>(cache->audioCount(), live ? live->shape(1) : 0);
    const int64_t skip = std::clamp<int64_t>(known - start, 0, n);
    if (skip >= 1) {
      start += skip;
      rows = rowRange(rows, skip, n);
    }
  }
  if (rows.shape(1) == 0) return;
  if (pendingHand && pendingHand->start < start) {
    const int64_t kept = std::min<int64_t>(pendingHand->rows.shape(1), start - pendingHand->start);
    TAMSEL_CHECK(kept == start - pendingHand->start, "decoder lane: a hand leaves a gap after the pending rows");
    pendingHand->rows = mx::concatenate({rowRange(pendingHand->rows, 0, kept), rows}, 1);
  } else {
    pendingHand = PendingHand{start, rows};
  }
}

void DecoderLane::reset() {
  pulseLoop.reset();
  cache->reset();
  scaffoldReady = false;
  rowBase.reset();
  pendingHand.reset();
  deferredPulses = 0;
}

}  // namespace tamsel::engine
