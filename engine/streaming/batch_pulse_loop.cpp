#include "engine/streaming/batch_pulse_loop.h"

#include <algorithm>
#include <chrono>

#include "engine/streaming/pulse_loop.h"
#include "engine/streaming/pulse_support.h"
#include "platform/base/check.h"
#include "platform/os/clock.h"

namespace tamsel::engine {
namespace {

using pulse::now;

std::vector<int64_t> consecutive(int64_t first, int64_t count) {
  std::vector<int64_t> slots(size_t(std::max<int64_t>(count, 0)));
  for (int64_t i = 0; i < count; ++i) slots[size_t(i)] = first + i;
  return slots;
}

mx::array lastRows(const mx::array& a) {
  return mx::slice(a, {0, a.shape(1) - 1, 0}, {a.shape(0), a.shape(1), a.shape(2)});
}

}  // namespace

BatchPulseLoop::BatchPulseLoop(std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<RingKVCache> cache)
    : cache(std::move(cache)), decoder(std::move(decoder)) {
  TAMSEL_CHECK(this->cache && this->decoder, "batch pulse loop: a decoder and a cache are needed");
  lanes.resize(size_t(this->cache->batch()));
}

int64_t BatchPulseLoop::textSlot(int64_t index) const {
  const RingLayout& layout = cache->layout();
  return layout.textBase() + index % layout.textSlots;
}

int64_t BatchPulseLoop::textFirstLive(const Lane& lane) const {
  const int64_t count = int64_t(lane.committedTokens.size());
  if (cache->audioCount() < 1 || count == 0) return 0;
  const int64_t slots = cache->layout().audioSlots;
  const int64_t oldest = (cache->audioWriteIndex() - cache->audioCount() + slots) % slots;
  const int64_t stamp = cache->audioMeta[size_t(oldest)].pulseStamp;
  for (int64_t i = std::max<int64_t>(count - cache->layout().textSlots, 0); i < count; ++i)
    if (lane.tokenPulseStamps[size_t(i)] >= stamp) return i;
  return count;
}

RingKVCache::KVPlan BatchPulseLoop::shared(const std::vector<int64_t>& slots) const {
  std::vector<RingKVCache::LaneStep> steps;
  for (const Lane& lane : lanes) steps.push_back({cache->logicalMap(lane.textFirstLive, lane.textCount), slots});
  return cache->plan(steps);
}

mx::array BatchPulseLoop::embedShared(const std::vector<int32_t>& ids) const {
  const mx::array rows = decoder->embed(mx::array(ids.begin(), {1, int32_t(ids.size())}, mx::int32));
  return mx::broadcast_to(rows, {int32_t(lanes.size()), rows.shape(1), rows.shape(2)});
}

mx::array BatchPulseLoop::embedRagged(const std::vector<std::vector<int32_t>>& tokens, int64_t width) const {
  std::vector<int32_t> ids(lanes.size() * size_t(width), 0);
  for (size_t l = 0; l < tokens.size(); ++l) std::ranges::copy(tokens[l], ids.begin() + ptrdiff_t(l * size_t(width)));
  return decoder->embed(mx::array(ids.begin(), {int32_t(lanes.size()), int32_t(width)}, mx::int32));
}

mx::array BatchPulseLoop::writeShared(const std::vector<int32_t>& ids, int64_t firstSlot) {
  const auto slots = consecutive(firstSlot, int64_t(ids.size()));
  return decoder->forwardPlan(embedShared(ids), shared(slots), *cache);
}

void BatchPulseLoop::initializeScaffold(const std::vector<int32_t>& prefixIDs, const std::vector<int32_t>& bridgeIDs,
                                        const std::vector<int32_t>& taskPrefixIDs) {
  const RingLayout& layout = cache->layout();
  TAMSEL_CHECK(int64_t(prefixIDs.size()) == layout.prefixSlots && int64_t(bridgeIDs.size()) == layout.bridgeSlots &&
                   int64_t(taskPrefixIDs.size()) == layout.taskPrefixSlots && !taskPrefixIDs.empty(),
               "batch pulse loop: the scaffold's lengths differ from the cache layout");
  bridgeTokens = bridgeIDs;
  taskPrefixTokens = taskPrefixIDs;
  std::vector<mx::array> outputs;
  if (!prefixIDs.empty()) outputs.push_back(writeShared(prefixIDs, 0));
  if (!bridgeIDs.empty()) outputs.push_back(writeShared(bridgeIDs, layout.bridgeBase()));
  outputs.push_back(writeShared(taskPrefixIDs, layout.taskPrefixBase()));
  mx::eval(outputs);
}

mx::array BatchPulseLoop::mixSeed(const mx::array& sharedSeed, const std::vector<std::vector<int32_t>>& replay,
                                  const std::vector<std::vector<int64_t>>& slots) {
  std::vector<RingKVCache::LaneStep> steps;
  for (size_t l = 0; l < lanes.size(); ++l)
    steps.push_back({cache->logicalMap(lanes[l].textFirstLive, lanes[l].textCount), slots[l]});
  const RingKVCache::KVPlan plan = cache->plan(steps);
  if (plan.nQuery < 1) return sharedSeed;
  const mx::array out = decoder->forwardPlan(embedRagged(replay, plan.nQuery), plan, *cache);
  std::vector<int32_t> last;
  std::vector<float> has;
  for (const auto& tokens : replay) {
    last.push_back(int32_t(std::max<size_t>(tokens.size(), 1) - 1));
    has.push_back(tokens.empty() ? 0.0f : 1.0f);
  }
  const int32_t n = int32_t(lanes.size());
  const mx::array index = mx::array(last.begin(), {n, 1, 1}, mx::int32);
  const mx::array rows = mx::take_along_axis(out, mx::broadcast_to(index, {n, 1, out.shape(2)}), 1);
  const mx::array weight = mx::astype(mx::array(has.begin(), {n, 1, 1}, mx::float32), rows.dtype());
  return mx::add(mx::multiply(weight, rows), mx::multiply(mx::subtract(mx::array(1.0f, rows.dtype()), weight), sharedSeed));
}

std::vector<int64_t> BatchPulseLoop::generate(mx::array seed, const std::vector<bool>* allowed) {
  const bool guard = allowed == nullptr;
  const int64_t X = cache->layout().textSlots;
  const size_t n = lanes.size();
  std::vector<bool> active = allowed ? *allowed : std::vector<bool>(n, true);
  std::vector<int64_t> counts(n, 0), caps(n);
  std::vector<std::vector<int32_t>> windows(n);
  for (size_t l = 0; l < n; ++l) {
    caps[l] = std::min(X - lanes[l].textCount, maxTokensPerPulse);
    const auto& committed = lanes[l].committedTokens;
    const size_t from = committed.size() - std::min(committed.size(), size_t(std::max<int64_t>(repetitionGuardWindow, 0)));
    windows[l].assign(committed.begin() + ptrdiff_t(from), committed.end());
  }
  mx::array logits = decoder->lmHead(seed);
  while (true) {
    const std::vector<int32_t> choices = mx::astype(mx::argmax(logits, -1), mx::int32).to_vector<int32_t>();
    std::vector<RingKVCache::LaneStep> steps;
    std::vector<int32_t> tokens(n, 0);
    for (size_t l = 0; l < n; ++l) {
      Lane& lane = lanes[l];
      const int32_t token = choices[l];
      std::vector<int64_t> slots;
      if (active[l]) {
        if (token == eosTokenID || counts[l] >= caps[l]) {
          active[l] = false;
        } else if (guard) {
          windows[l].push_back(token);
          if (int64_t(windows[l].size()) > repetitionGuardWindow) windows[l].erase(windows[l].begin());
          if (PulseLoop::detectRepetition(windows[l])) active[l] = false;
        }
      }
      if (active[l]) {
        lane.committedTokens.push_back(token);
        lane.tokenPulseStamps.push_back(pulseIndex);
        lane.textCount += 1;
        counts[l] += 1;
        slots.push_back(textSlot(lane.textFirstLive + lane.textCount - 1));
        tokens[l] = token;
      }
      steps.push_back({cache->logicalMap(lane.textFirstLive, lane.textCount), std::move(slots)});
    }
    if (std::ranges::none_of(active, [](bool a) { return a; })) return counts;
    if (guard) decodeSteps += 1;
    const mx::array embedded = decoder->embed(mx::array(tokens.begin(), {int32_t(n), 1}, mx::int32));
    logits = decoder->lmHead(decoder->forwardPlan(embedded, cache->plan(steps), *cache));
  }
}

void BatchPulseLoop::pulse(const mx::array& audioHiddens, int64_t replaceRows) {
  const RingLayout& layout = cache->layout();
  const int64_t resident = liveAudioHiddens ? liveAudioHiddens->shape(1) : 0;
  const int64_t n = audioHiddens.ndim() == 3 ? audioHiddens.shape(1) : -1;
  TAMSEL_CHECK(n >= 0 && audioHiddens.shape(0) == int64_t(lanes.size()) && replaceRows >= 0 && replaceRows <= n &&
                   replaceRows <= resident,
               "batch pulse loop: rows for another lane count or more rows replaced than held");
  const double start = now();
  if (n > 0) {
    mx::array live = !liveAudioHiddens
                         ? audioHiddens
                         : mx::concatenate({mx::slice(*liveAudioHiddens, {0, 0, 0},
                                                      {liveAudioHiddens->shape(0), int32_t(resident - replaceRows),
                                                       liveAudioHiddens->shape(2)}),
                                            mx::astype(audioHiddens, liveAudioHiddens->dtype())},
                                           1);
    if (live.shape(1) > layout.audioSlots)
      live = mx::slice(live, {0, live.shape(1) - int32_t(layout.audioSlots), 0}, {live.shape(0), live.shape(1), live.shape(2)});
    live.eval();
    liveAudioHiddens = live;
    for (int64_t k = 0; k < n - replaceRows; ++k) cache->allocateAudioSlot(pulseIndex);
    const int64_t count = cache->audioCount();
    const int64_t write = audioReplayLookback ? std::min(n + std::max<int64_t>(*audioReplayLookback, 0), count) : count;
    std::vector<int64_t> slots;
    for (int64_t k = 0; k < write; ++k)
      slots.push_back(layout.prefixSlots + (cache->audioWriteIndex() - write + k) % layout.audioSlots);
    const mx::array rows = mx::slice(live, {0, live.shape(1) - int32_t(write), 0}, {live.shape(0), live.shape(1), live.shape(2)});
    decoder->forwardPlan(rows, shared(slots), *cache);
  }
  if (!bridgeTokens.empty()) writeShared(bridgeTokens, layout.bridgeBase());
  const mx::array task = writeShared(taskPrefixTokens, layout.taskPrefixBase());
  std::vector<std::vector<int32_t>> replay(lanes.size());
  std::vector<std::vector<int64_t>> replaySlots(lanes.size());
  std::vector<int64_t> kept(lanes.size());
  for (size_t l = 0; l < lanes.size(); ++l) {
    Lane& lane = lanes[l];
    const int64_t tfl = textFirstLive(lane);
    const int64_t live = int64_t(lane.committedTokens.size()) - tfl;
    const int64_t rewind = std::min(live, rewindDepth);
    const int64_t keep = live - rewind;
    lane.committedTokens.resize(lane.committedTokens.size() - size_t(rewind));
    lane.tokenPulseStamps.resize(lane.tokenPulseStamps.size() - size_t(rewind));
    lane.textFirstLive = tfl;
    lane.textCount = keep;
    kept[l] = keep;
    for (int64_t r = std::max<int64_t>(0, keep - std::max<int64_t>(textReplayDepth, 1)); r < keep; ++r) {
      replay[l].push_back(lane.committedTokens[size_t(tfl + r)]);
      replaySlots[l].push_back(textSlot(tfl + r));
    }
  }
  double stage = start;
  if (profile) {
    task.eval();
    prefillSeconds += now() - stage;
    stage = now();
  }
  const mx::array seed = mixSeed(lastRows(task), replay, replaySlots);
  if (profile) {
    seed.eval();
    replaySeconds += now() - stage;
    stage = now();
  }
  const std::vector<int64_t> generated = generate(seed, nullptr);
  if (profile) decodeSeconds += now() - stage;
  lastShape.clear();
  for (size_t l = 0; l < lanes.size(); ++l) lastShape.push_back({lanes[l].textFirstLive, kept[l], generated[l]});
  pulseIndex += 1;
}

void BatchPulseLoop::drain(int64_t maxDrainPulses) {
  TAMSEL_CHECK(maxDrainPulses >= 0, "batch pulse loop: a negative drain budget");
  std::vector<bool> allowed(lanes.size(), true);
  for (int64_t round = 0; round < maxDrainPulses; ++round) {
    for (Lane& lane : lanes) {
      lane.textFirstLive = textFirstLive(lane);
      lane.textCount = int64_t(lane.committedTokens.size()) - lane.textFirstLive;
    }
    const mx::array task = writeShared(taskPrefixTokens, cache->layout().taskPrefixBase());
    std::vector<std::vector<int32_t>> replay(lanes.size());
    std::vector<std::vector<int64_t>> slots(lanes.size());
    for (size_t l = 0; l < lanes.size(); ++l) {
      if (!allowed[l]) continue;
      const Lane& lane = lanes[l];
      const int64_t r = std::min(lane.textCount, std::max<int64_t>(textReplayDepth, 1));
      for (int64_t i = int64_t(lane.committedTokens.size()) - r; i < int64_t(lane.committedTokens.size()); ++i) {
        replay[l].push_back(lane.committedTokens[size_t(i)]);
        slots[l].push_back(textSlot(i));
      }
    }
    const std::vector<int64_t> generated = generate(mixSeed(lastRows(task), replay, slots), &allowed);
    for (size_t l = 0; l < lanes.size(); ++l)
      if (generated[l] == 0) allowed[l] = false;
    pulseIndex += 1;
    if (std::ranges::none_of(allowed, [](bool a) { return a; })) break;
  }
}

}  // namespace tamsel::engine
