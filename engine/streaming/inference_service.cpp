// The inference service's session operations: append, finish, reset, remove, snapshots and the small
// accessors, and the voice schedule in front of every session.
#include "engine/streaming/inference_service.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/tokenizer/utf8_decoder.h"
#include "engine/streaming/voice_schedule.h"
#include "platform/os/json.h"

namespace tamsel::engine {

std::string_view name(VoiceScheduleState state) {
  switch (state) {
    case VoiceScheduleState::waiting: return "waiting";
    case VoiceScheduleState::active: return "active";
    case VoiceScheduleState::parked: return "parked";
  }
  return {};
}

std::string VoiceTrace::json() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& t : transitions) list.push_back({{"sample", t.sample}, {"state", t.state}});
  return platform::plainJSON(
             {{"frameSamples", frameSamples}, {"threshold", threshold}, {"scores", scores}, {"transitions", list}})
      .value_or("");
}

LaneText* SessionState::lane(int64_t id) {
  if (id == 0) return &primary;
  auto found = addedLanes.find(id);
  return found == addedLanes.end() ? nullptr : &found->second;
}

std::vector<LaneText*> SessionState::allLanes() {
  std::vector<LaneText*> lanes{&primary};
  for (auto& [id, text] : addedLanes) lanes.push_back(&text);
  return lanes;
}

std::vector<float> InferenceService::scheduleAndFeed(SessionState& state, std::span<const float> samples, bool primer) {
  std::vector<float> released = voice_schedule::schedule(state, samples, primer);
  if (!released.empty()) state.session->feed(released);
  return released;
}

void InferenceService::capture(SessionState& state, const platform::Uuid& id, std::span<const float> feeds,
                               double feedSeconds, std::string_view delta) {
  if (!captureDir) return;
  const double now = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
  if (!state.capture)
    state.capture = std::make_unique<SessionCapture>(*captureDir, id.uuidString(), std::chrono::system_clock::now(), now);
  // Rewind sessions hold and force no commits (their columns stay 0).
  const PulseLoop& loop = state.session->pulseLoop();
  const int64_t tokens = int64_t(loop.committedTokens().size());
  state.capture->append(feeds, now,
                        {feedSeconds, tokens, loop.commitStats().holds, loop.commitStats().forced, std::string(delta)});
}

std::expected<TranscriptSnapshot, InferenceError> InferenceService::append(const platform::Uuid& id,
                                                                           std::span<const float> samples,
                                                                           int64_t sampleRate) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::unexpected(InferenceError::sessionNotFound(id));
  SessionState& state = *found->second;
  if (state.finished) return std::unexpected(InferenceError::sessionFinished());
  if (std::find(supportedSampleRates.begin(), supportedSampleRates.end(), sampleRate) == supportedSampleRates.end())
    return std::unexpected(InferenceError::unsupportedSampleRate(sampleRate));
  if (samples.empty()) return snapshotOf(state, state.primary);
  if (state.sourceRate && *state.sourceRate != sampleRate)
    return std::unexpected(InferenceError::sourceRateChanged(*state.sourceRate, sampleRate));
  const int64_t total = state.totalSourceSamples + int64_t(samples.size());
  // Compared as a rational: total / rate > 1800 exactly when total > 1800 · rate.
  if (!state.session->historySeconds() && total > maxUtteranceSeconds * sampleRate)
    return std::unexpected(InferenceError::utteranceTooLong(maxUtteranceSeconds));

  state.totalSourceSamples = total;
  state.sourceRate = sampleRate;
  std::vector<float> converted;
  if (sampleRate != PCMResampler::outRate) {
    if (!state.resampler) state.resampler.emplace(sampleRate);
    converted = state.resampler->append(samples);
    samples = converted;
  }
  if (state.pendingSpeechPrimer) {
    const std::vector<float> primer = std::move(*state.pendingSpeechPrimer);
    state.pendingSpeechPrimer.reset();
    scheduleAndFeed(state, primer, /*primer=*/true);
    syncLanes(state);
    state.primary.primerTokens = int64_t(state.primary.lane->committedTokens().size());
  }
  const auto feedStart = clock_.now();
  const std::vector<float> fed = scheduleAndFeed(state, samples, /*primer=*/false);
  const double feedSeconds = fed.empty() ? 0 : std::chrono::duration<double>(clock_.now() - feedStart).count();
  const size_t bytesBefore = state.primary.allBytes.size();
  syncLanes(state);
  TranscriptSnapshot snapshot = snapshotOf(state, state.primary);
  if (captureDir) {
    const auto& bytes = state.primary.allBytes;
    const std::span<const uint8_t> added =
        bytes.size() > bytesBefore ? std::span(bytes).subspan(bytesBefore) : std::span<const uint8_t>();
    capture(state, id, fed, feedSeconds, UTF8Decoder::replacing(added));
  }
  return snapshot;
}

std::expected<TranscriptSnapshot, InferenceError> InferenceService::appendPCM16(const platform::Uuid& id,
                                                                                std::span<const uint8_t> pcm16,
                                                                                int64_t sampleRate) {
  if (pcm16.size() % 2 != 0)
    return std::unexpected(InferenceError::invalidPCMData("odd byte count " + std::to_string(pcm16.size())));
  const std::vector<float> samples = pcm16ToFloat(pcm16);
  return append(id, samples, sampleRate);
}

std::expected<TranscriptSnapshot, InferenceError> InferenceService::finish(const platform::Uuid& id) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::unexpected(InferenceError::sessionNotFound(id));
  SessionState& state = *found->second;
  if (state.finished) return snapshotOf(state, state.primary);
  state.finished = true;
  if (state.resampler) {
    const std::vector<float> tail = state.resampler->flush();
    scheduleAndFeed(state, tail, /*primer=*/false);
  }
  if (state.voiceScheduleState == VoiceScheduleState::waiting) {
    if (!finishDecodesWaiting || state.waitingPCM.empty()) {
      state.waitingPCM.clear();
      return snapshotOf(state, state.primary);
    }
    const std::vector<float> released = voice_schedule::releaseWaitingAtFinish(state);
    if (!released.empty()) state.session->feed(released);
  }
  state.parkedPCM.clear();
  state.session->finish();
  syncLanes(state);
  return snapshotOf(state, state.primary);
}

void InferenceService::reset(const platform::Uuid& id) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  SessionState& state = *found->second;
  state.session->reset();
  state.resampler.reset();
  state.sourceRate.reset();
  state.totalSourceSamples = 0;
  state.finished = false;
  state.voiceActivity.reset();
  state.voiceScheduleState = VoiceScheduleState::waiting;
  state.waitingPCM.clear();
  state.parkedPCM.clear();
  state.parkedScoreStartFrame = 0;
  state.capture.reset();
  state.voiceTransitions.clear();
  state.wakeups = 0;
  state.leadingTrimSamples = 0;
  state.skippedSamples = 0;
  for (LaneText* lane : state.allLanes()) lane->clear();
}

void InferenceService::remove(const platform::Uuid& id) { sessions_.erase(id); }

std::expected<TranscriptSnapshot, InferenceError> InferenceService::snapshot(const platform::Uuid& id,
                                                                             int64_t lane) const {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::unexpected(InferenceError::sessionNotFound(id));
  const LaneText* text = found->second->lane(lane);
  if (!text) return std::unexpected(InferenceError::laneNotFound(lane));
  return snapshotOf(*found->second, *text);
}

void InferenceService::limitLanguages(const platform::Uuid& id, int64_t lane, std::span<const ASRLanguage> languages) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  LaneText* text = found->second->lane(lane);
  if (!text) return;
  PulseLoop& loop = text->lane->pulseLoop;
  if (languages.empty()) {
    loop.setHeaderNames({});
    loop.setScriptBias({});
    return;
  }
  loop.setHeaderNames(ASRLanguage::headerNameTokens(languages));
  loop.setScriptBias(scriptBias(languages));
}

std::vector<int32_t> InferenceService::rawTokens(const platform::Uuid& id, int64_t lane) const {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return {};
  const LaneText* text = found->second->lane(lane);
  return text ? text->lastTokens : std::vector<int32_t>{};
}

std::optional<VoiceTrace> InferenceService::voiceTrace(const platform::Uuid& id) const {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::nullopt;
  const SessionState& state = *found->second;
  return VoiceTrace{VoiceActivityTracker::frameSamples, VoiceActivityTracker::defaultThreshold,
                    state.voiceActivity.scores(), state.voiceTransitions};
}

std::shared_ptr<StreamingSession> InferenceService::streamingSession(const platform::Uuid& id) const {
  auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second->session;
}

}  // namespace tamsel::engine
