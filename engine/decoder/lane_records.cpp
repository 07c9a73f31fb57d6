#include "engine/decoder/lane_records.h"

#include "platform/base/check.h"

namespace tamsel::engine {

LaneForward::LaneForward(mx::array inputEmbeds_, std::vector<int64_t> writeSlots_, std::shared_ptr<RingKVCache> cache_,
                         std::shared_ptr<const DecoderAdapter> adapter_)
    : inputEmbeds(std::move(inputEmbeds_)),
      writeSlots(std::move(writeSlots_)),
      cache(std::move(cache_)),
      adapter(std::move(adapter_)) {
  TAMSEL_CHECK(cache != nullptr, "lane forward: a lane needs a cache");
  TAMSEL_CHECK(inputEmbeds.ndim() == 3 && inputEmbeds.shape(0) == 1, "lane forward: input must be [1, rows, hidden]");
  TAMSEL_CHECK(!writeSlots.empty() && inputEmbeds.shape(1) == static_cast<int32_t>(writeSlots.size()),
               "lane forward: one write slot per input row, at least one");
}

namespace {
std::vector<int64_t> positionsOf(const RingKVCache& cache, const std::vector<int64_t>& slots) {
  std::vector<int64_t> positions;
  for (int64_t s : slots) {
    TAMSEL_CHECK(s >= 0 && s < static_cast<int64_t>(cache.logMap.size()), "lane attention: slot outside the map");
    positions.push_back(cache.logMap[static_cast<size_t>(s)]);
  }
  return positions;
}
}  // namespace

LaneAttention::LaneAttention(const LaneForward& lane, mx::Dtype dtype)
    : rows(static_cast<int64_t>(lane.writeSlots.size())),
      writeSlots(lane.writeSlots),
      cache(lane.cache),
      adapter(lane.adapter),
      startPos(positionsOf(*lane.cache, {lane.writeSlots.front()}).front()),
      positionRuns(PositionRun::runs(positionsOf(*lane.cache, lane.writeSlots))),
      liveIndices(lane.cache->liveSlotIndices()),
      mask(mx::astype(lane.cache->buildCausalMask(lane.writeSlots), dtype)) {}

}  // namespace tamsel::engine
