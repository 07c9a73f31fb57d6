#include "engine/streaming/voice_schedule.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace tamsel::engine::voice_schedule {
namespace {

// Drops the first `drop` held samples, counting them as trimmed, and returns the rest (the buffer is
// emptied, its storage kept).
std::vector<float> takeFrom(std::vector<float>& held, int64_t drop) {
  std::vector<float> out(held.begin() + drop, held.end());
  held.clear();
  return out;
}

}  // namespace

std::vector<float> scheduleVoice(SessionState& state, std::span<const float> piece, int64_t inStart) {
  VoiceActivityTracker& tracker = state.voiceActivity;
  tracker.feed(piece);
  const int64_t n = int64_t(piece.size());
  switch (state.voiceScheduleState) {
    case VoiceScheduleState::waiting: {
      if (state.waitingPCM.empty()) state.waitingSourceStart = inStart;
      const int64_t before = int64_t(state.waitingPCM.size());
      state.waitingPCM.insert(state.waitingPCM.end(), piece.begin(), piece.end());
      if (!tracker.speechConfirmed() || !tracker.firstVoicedSample()) return {};
      // The tracker and the buffer count from the same origin: at most 0.5 s before the first voiced
      // frame and at most 3 s (plus this piece) in all.
      const int64_t drop = std::clamp(std::max(*tracker.firstVoicedSample() - onsetPreRoll, before - releaseCap),
                                      int64_t{0}, int64_t(state.waitingPCM.size()));
      state.leadingTrimSamples += drop;
      state.voiceScheduleState = VoiceScheduleState::active;
      state.voiceTransitions.push_back({state.waitingSourceStart + drop, "active"});
      state.lastScheduleOrigin = {ScheduleOrigin::Waiting{drop}};
      return takeFrom(state.waitingPCM, drop);
    }
    case VoiceScheduleState::active: {
      const int64_t silence = tracker.lastVoicedSampleEnd()
                                  ? std::max<int64_t>(tracker.totalSamples() - *tracker.lastVoicedSampleEnd(), 0)
                                  : tracker.totalSamples();
      if (silence >= parkingSilence) {
        state.voiceScheduleState = VoiceScheduleState::parked;
        state.voiceTransitions.push_back({inStart + n, "parked"});
        state.parkedScoreStartFrame = int64_t(tracker.scores().size());
      }
      state.lastScheduleOrigin = {ScheduleOrigin::Active{}};
      return {piece.begin(), piece.end()};  // the piece that parks is still fed
    }
    case VoiceScheduleState::parked: {
      if (tracker.voicedFrameCount(state.parkedScoreStartFrame, wakeWindowFrames) >= wakeVoicedFrames) {
        const int64_t held = int64_t(state.parkedPCM.size());
        const int64_t drop = std::clamp(held + n - releaseCap, int64_t{0}, held);
        state.skippedSamples += drop;
        const int64_t preRoll = held - drop;
        state.lastScheduleOrigin = {ScheduleOrigin::Parked{preRoll}};
        state.voiceTransitions.push_back({inStart - preRoll, "active"});
        std::vector<float> out = takeFrom(state.parkedPCM, drop);
        out.insert(out.end(), piece.begin(), piece.end());
        state.voiceScheduleState = VoiceScheduleState::active;
        state.wakeups += 1;
        return out;
      }
      state.parkedPCM.insert(state.parkedPCM.end(), piece.begin(), piece.end());
      const int64_t excess = int64_t(state.parkedPCM.size()) - parkedPreRollCap;
      if (excess > 0) {
        state.parkedPCM.erase(state.parkedPCM.begin(), state.parkedPCM.begin() + excess);
        state.skippedSamples += excess;
      }
      return {};
    }
  }
  return {};
}

std::vector<float> schedule(SessionState& state, std::span<const float> samples, bool primer) {
  std::vector<float> out;
  if (samples.empty()) return out;
  const int64_t base = primer ? -int64_t(samples.size()) : state.scheduledSource16k;
  if (!primer) state.scheduledSource16k += int64_t(samples.size());
  for (size_t offset = 0; offset < samples.size(); offset += pieceSamples) {
    const auto piece = samples.subspan(offset, std::min<size_t>(pieceSamples, samples.size() - offset));
    const int64_t inStart = base + int64_t(offset);
    const std::vector<float> released = scheduleVoice(state, piece, inStart);
    if (released.empty()) continue;
    // Word timers map fed positions back to the source: one anchor wherever the run has a gap.
    const int64_t source = std::visit(
        [&](const auto& origin) -> int64_t {
          using Origin = std::decay_t<decltype(origin)>;
          if constexpr (std::is_same_v<Origin, ScheduleOrigin::Waiting>) return state.waitingSourceStart + origin.trim;
          else if constexpr (std::is_same_v<Origin, ScheduleOrigin::Parked>) return inStart - origin.preRoll;
          else return inStart;
        },
        state.lastScheduleOrigin.value);
    for (const auto& lane : state.session->lanes)
      if (lane->wordTimer()) lane->wordTimer()->sourceMap.append(state.sessionFed16k, source);
    state.sessionFed16k += int64_t(released.size());
    out.insert(out.end(), released.begin(), released.end());
  }
  return out;
}

std::vector<float> releaseWaitingAtFinish(SessionState& state) {
  if (state.waitingPCM.empty()) return {};
  const int64_t n = int64_t(state.waitingPCM.size());
  const int64_t onset = std::max<int64_t>(state.voiceActivity.firstVoicedSample().value_or(0) - onsetPreRoll, 0);
  const int64_t drop = std::min(std::max(n - releaseCap, onset), n);
  state.leadingTrimSamples += drop;
  state.voiceScheduleState = VoiceScheduleState::active;
  state.voiceTransitions.push_back({state.waitingSourceStart + drop, "active-at-finish"});
  state.lastScheduleOrigin = {ScheduleOrigin::Waiting{drop}};
  std::vector<float> out = takeFrom(state.waitingPCM, drop);
  state.sessionFed16k += int64_t(out.size());
  return out;
}

}  // namespace tamsel::engine::voice_schedule
