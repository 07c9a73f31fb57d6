// Lane batching: the lane forward of a session (StreamingSession::pulse) and its records.
#include "engine/streaming/lane_batching.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/streaming/streaming_session.h"
#include "platform/base/check.h"
#include "platform/os/json.h"

namespace tamsel::engine {
namespace {

// A record's fields read back, or none when one is missing or of another type.
template <class T>
std::optional<T> read(const nlohmann::json& j, const char* key) {
  if (!j.contains(key)) return std::nullopt;
  const auto& v = j.at(key);
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return std::nullopt;
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) return std::nullopt;
  } else {
    if (!v.is_number()) return std::nullopt;
  }
  return v.get<T>();
}

}  // namespace

std::string_view rawValue(LaneBatching mode) {
  switch (mode) {
    case LaneBatching::batched: return "batched";
    case LaneBatching::serial: return "serial";
    case LaneBatching::checked: return "checked";
  }
  return {};
}

std::optional<LaneBatching> laneBatchingNamed(std::string_view text) {
  for (const auto mode : {LaneBatching::batched, LaneBatching::serial, LaneBatching::checked})
    if (rawValue(mode) == text) return mode;
  return std::nullopt;
}

std::string LaneRound::json() const {
  return platform::plainJSON({{"lanes", lanes}, {"rows", rows}, {"prefill", prefill}, {"shared", shared},
                              {"seconds", seconds}, {"buildSeconds", buildSeconds}})
      .value_or("");
}

std::optional<LaneRound> LaneRound::fromJSON(std::string_view text) {
  const auto j = platform::parseJSON(text);
  if (!j || !j->is_object()) return std::nullopt;
  const auto lanes = read<int64_t>(*j, "lanes"), rows = read<int64_t>(*j, "rows");
  const auto prefill = read<bool>(*j, "prefill"), shared = read<bool>(*j, "shared");
  const auto seconds = read<double>(*j, "seconds"), build = read<double>(*j, "buildSeconds");
  if (!lanes || !rows || !prefill || !shared || !seconds || !build) return std::nullopt;
  return LaneRound{*lanes, *rows, *prefill, *shared, *seconds, *build};
}

std::string LaneForwardCheck::json() const {
  nlohmann::json j{{"lane", lane},     {"lanes", lanes},   {"rows", rows},
                   {"prefill", prefill}, {"maxAbs", maxAbs}, {"disagreements", disagreements}};
  if (gap) j["gap"] = *gap;
  return platform::plainJSON(j).value_or("");
}

std::optional<LaneForwardCheck> LaneForwardCheck::fromJSON(std::string_view text) {
  const auto j = platform::parseJSON(text);
  if (!j || !j->is_object()) return std::nullopt;
  const auto lane = read<int64_t>(*j, "lane"), lanes = read<int64_t>(*j, "lanes"), rows = read<int64_t>(*j, "rows");
  const auto prefill = read<bool>(*j, "prefill");
  const auto maxAbs = read<float>(*j, "maxAbs");
  const auto disagreements = read<int64_t>(*j, "disagreements");
  if (!lane || !lanes || !rows || !prefill || !maxAbs || !disagreements) return std::nullopt;
  std::optional<float> gap;
  if (j->contains("gap") && !(gap = read<float>(*j, "gap"))) return std::nullopt;
  return LaneForwardCheck{*lane, *lanes, *rows, *prefill, *maxAbs, *disagreements, gap};
}

std::vector<PulseResult> StreamingSession::pulse(const std::vector<LaneWork>& work) {
  TAMSEL_CHECK(decoder != nullptr, "StreamingSession: lanes pulse without a decoder");
  if (work.size() == 1) {
    const LaneWork& only = work.front();
    return {only.lane->pulseLoop.pulse(only.rows, only.replace, decoder, only.lane->cache)};
  }
  std::vector<std::optional<PulseLoop::PendingForward>> pending;
  for (const LaneWork& item : work)
    pending.push_back(item.lane->pulseLoop.beginPulse(item.rows, item.replace, decoder, item.lane->cache));
  const auto seconds = [this](platform::Clock::Instant since) { return elapsedSince(since); };
  while (true) {
    std::vector<size_t> active;
    int64_t maxRows = 0;
    bool prefillRound = false;
    for (size_t i = 0; i < work.size(); ++i) {
      if (!pending[i]) continue;
      const auto& forward = *pending[i];
      const int64_t rows = int64_t(forward.writeSlots.size());
      TAMSEL_CHECK(rows >= 1 && forward.inputEmbeds.ndim() == 3 && forward.inputEmbeds.shape(1) == rows,
                   "lane forward: a pending forward needs [1, rows, hidden] with one slot per row");
      active.push_back(i);
      maxRows = std::max(maxRows, rows);
      prefillRound = prefillRound || forward.prefill;
    }
    if (active.empty()) break;
    LaneBatching mode = laneBatching;
    if (mode != LaneBatching::serial && laneBatchRowLimit && *laneBatchRowLimit < int64_t(active.size()) * maxRows)
      mode = LaneBatching::serial;
    const auto start = clock_.now();
    double buildSeconds = 0;
    std::vector<mx::array> hidden;
    bool resumed = false;
    if (mode == LaneBatching::serial) {
      for (const size_t i : active) hidden.push_back(work[i].lane->pulseLoop.run(*pending[i]));
      buildSeconds = seconds(start);
      if (laneBatching != LaneBatching::serial) laneForwardsAlone += int64_t(active.size());
    } else {
      std::vector<LaneForward> lanesOfRound;
      std::vector<std::shared_ptr<RingKVCache>> copies;
      for (const size_t i : active) {
        lanesOfRound.push_back(work[i].lane->pulseLoop.laneForward(*pending[i]));
        if (mode == LaneBatching::checked) copies.push_back(lanesOfRound.back().cache->copy());
      }
      hidden = decoder->forwardLanes(lanesOfRound);
      laneForwards += 1;
      laneForwardLanes += int64_t(active.size());
      buildSeconds = mode == LaneBatching::checked ? 0 : seconds(start);
      if (mode == LaneBatching::checked) {
        for (size_t k = 0; k < active.size(); ++k) checkLaneForward(*work[active[k]].lane, lanesOfRound[k], *copies[k],
                                                                    hidden[k], int64_t(active.size()),
                                                                    pending[active[k]]->prefill);
      } else if (active.size() > 1 && !prefillRound) {
        // Decoding steps of several lanes share one head product; each row stays independent of the others.
        const mx::array logits = decoder->lmHead(mx::concatenate(hidden, 1));
        int32_t offset = 0;
        for (size_t k = 0; k < active.size(); ++k) {
          const int32_t rows = hidden[k].shape(1);
          const mx::array own = mx::slice(logits, {0, offset, 0}, {1, offset + rows, logits.shape(2)});
          offset += rows;
          pending[active[k]] = work[active[k]].lane->pulseLoop.resumePulse(hidden[k], own);
        }
        resumed = true;
      }
    }
    if (!resumed)
      for (size_t k = 0; k < active.size(); ++k)
        pending[active[k]] = work[active[k]].lane->pulseLoop.resumePulse(hidden[k]);
    if (laneProfile)
      laneRounds.push_back(LaneRound{int64_t(active.size()), maxRows, prefillRound, mode != LaneBatching::serial,
                                     seconds(start), buildSeconds});
  }
  std::vector<PulseResult> results;
  for (const LaneWork& item : work) results.push_back(item.lane->pulseLoop.endPulse());
  return results;
}

void StreamingSession::checkLaneForward(const DecoderLane& lane, const LaneForward& forward, RingKVCache& copy,
                                        const mx::array& batched, int64_t lanesInCall, bool prefill) {
  const mx::array lone = decoder->forward(forward.inputEmbeds, forward.writeSlots, copy, forward.adapter);
  const mx::array a = mx::astype(batched, mx::float32), b = mx::astype(lone, mx::float32);
  LaneForwardCheck check;
  const auto found = std::ranges::find_if(lanes, [&](const auto& entry) { return entry.get() == &lane; });
  check.lane = found == lanes.end() ? -1 : int64_t(found - lanes.begin());
  check.lanes = lanesInCall;
  check.rows = int64_t(forward.writeSlots.size());
  check.prefill = prefill;
  check.maxAbs = mx::max(mx::abs(mx::subtract(a, b))).item<float>();
  const mx::array loneLogits = mx::astype(decoder->lmHead(lone), mx::float32);
  const auto batchedChoice = mx::astype(mx::argmax(decoder->lmHead(batched), -1), mx::int32).to_vector<int32_t>();
  const auto loneChoice = mx::astype(mx::argmax(loneLogits, -1), mx::int32).to_vector<int32_t>();
  const auto scores = loneLogits.to_vector<float>();
  const size_t vocab = size_t(loneLogits.shape(-1));
  for (size_t r = 0; r < loneChoice.size(); ++r) {
    if (batchedChoice[r] == loneChoice[r]) continue;
    check.disagreements += 1;
    const float gap = scores[r * vocab + size_t(loneChoice[r])] - scores[r * vocab + size_t(batchedChoice[r])];
    check.gap = std::min(check.gap.value_or(std::numeric_limits<float>::infinity()), gap);
  }
  laneChecks.push_back(check);
}

}  // namespace tamsel::engine
