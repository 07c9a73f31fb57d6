// The inference service's lanes: the rewind settings every lane gets, added lanes and their operations,
// the text sync after each feed and the snapshot of a lane.
#include <algorithm>
#include <cmath>

#include "engine/streaming/inference_service.h"
#include "engine/tokenizer/utf8_decoder.h"

namespace tamsel::engine {
namespace {

// The largest word duration a stop line believes.
constexpr double kStopLineWordSeconds = 1.5;

// The 16 kHz sample where the audio of pulse p ends: its audio end in rows (none before the first pulse,
// the loop's total past its list), 13 rows a second, row k of a second at k · 1280.
int64_t pulseEndSample(const PulseLoop& loop, int64_t p) {
  const auto& ends = loop.pulseAudioEnd();
  const int64_t rows = p < 0 ? 0 : p < int64_t(ends.size()) ? ends[size_t(p)] : loop.totalAudioRows();
  return rows / 13 * 16000 + rows % 13 * 1280;
}

int64_t leadSamples(double leadSeconds) { return int64_t(std::trunc(leadSeconds * 16000)); }

}  // namespace

void InferenceService::configureRewind(DecoderLane& lane, const RewindDecodePolicy& policy) {
  PulseLoop& loop = lane.pulseLoop;
  policy.apply(loop);
  loop.fusePrefill = rewindFusePrefill;
  loop.adaptiveRewind = loop.adaptiveTextReplay = loop.verifyTail = true;
  loop.drainTextReserve = drainTextReserve;
  loop.draftHead = draftHead;
  loop.lookahead = draftHead ? speculativeLookahead : 0;
  if (timingHead) {
    if (!timerBytes_) timerBytes_ = std::make_shared<const TokenByteTable>(tokenBytes_);
    lane.setWordTimer(std::make_shared<HeadWordTimer>(timingHead, timerBytes_));
  }
}

void InferenceService::syncLanes(SessionState& state) const {
  for (LaneText* lane : state.allLanes()) lane->sync(tokenBytes_);
}

TranscriptSnapshot InferenceService::snapshotOf(const SessionState& state, const LaneText& lane) const {
  TranscriptSnapshot snapshot;
  snapshot.vad = VADDiagnostics{state.voiceActivity.speechConfirmed(),
                                std::string(name(state.voiceScheduleState)),
                                int64_t(state.voiceActivity.scores().size()),
                                state.voiceActivity.highestScore(),
                                state.leadingTrimSamples,
                                state.skippedSamples,
                                state.wakeups};
  const HeaderReading reading = header(lane);
  snapshot.detectedLanguage = reading.language;
  const PulseLoop& loop = lane.lane->pulseLoop;
  const std::span<const uint8_t> bytes(lane.allBytes);
  const int64_t bodyStart = std::min<int64_t>(reading.bodyByte, int64_t(bytes.size()));
  int64_t bodyEnd = int64_t(bytes.size());
  // A sentence mark held live stays out of the text until it is final.
  if (!state.finished && !commit_)
    if (const auto held = loop.heldMarkIndex(); held && *held >= 1 && int64_t(lane.byteEnds.size()) >= *held)
      bodyEnd = std::min(bodyEnd, lane.byteEnds[size_t(*held - 1)]);
  auto textOf = [&](int64_t end) {
    return UTF8Decoder::heldBack(bytes.subspan(size_t(bodyStart), size_t(std::max(bodyStart, end) - bodyStart)));
  };
  const std::string transcript = textOf(bodyEnd);
  std::string finalized;
  if (state.finished || commit_) {
    finalized = transcript;
  } else {
    const int64_t f = std::max(loop.frozenEnd(), loop.textFirstLive(*lane.lane->cache));
    const int64_t ends = int64_t(lane.byteEnds.size());
    const int64_t m = std::min(f, ends);
    if (reading.bodyToken >= m || bytes.empty()) {
      finalized = "";
    } else if (f >= ends) {
      finalized = transcript;
    } else {
      const int64_t bound = lane.byteEnds[size_t(m - 1)];
      if (bound != lane.finalizedByteBound) {
        lane.finalizedText = textOf(bound);
        lane.finalizedByteBound = bound;
      }
      finalized = lane.finalizedText;
    }
  }
  std::tie(snapshot.transcript, snapshot.finalizedTranscript) = dictationText(transcript, finalized);
  if (const auto& timer = lane.lane->wordTimer()) snapshot.words = timer->words();
  return snapshot;
}

std::expected<int64_t, SessionCreationError> InferenceService::addLane(const platform::Uuid& id,
                                                                       std::optional<ASRLanguage> language,
                                                                       const std::optional<LivePrimer>& primer,
                                                                       std::shared_ptr<const DecoderAdapter> adapter,
                                                                       std::optional<RewindDecodePolicy> decodePolicy) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::unexpected(InferenceError::sessionNotFound(id));
  SessionState& state = *found->second;
  // The caller's contract, checked because the settings behind it are stored outside input.
  if (commit_) return refuseSetup("lanes exist only on the rewind road; this service runs in commit mode");
  if (state.pendingSpeechPrimer) return refuseSetup("a lane cannot be added while a speech primer is pending");
  if (primer && !std::holds_alternative<LivePrimer::Turn>(primer->value) &&
      !std::holds_alternative<LivePrimer::Turns>(primer->value) &&
      !std::holds_alternative<LivePrimer::Vocabulary>(primer->value))
    return refuseSetup("a lane's primer is a turn, turns or vocabulary");
  if (adapter)
    if (auto fits = adapter->check(decoder->config); !fits) return std::unexpected(fits.error());
  const RewindDecodePolicy policy = decodePolicy.value_or(rewindDecodePolicy);
  std::vector<int32_t> taskPrefixIDs;
  if (language) {
    taskPrefixIDs.push_back(ASRLanguage::headerWordToken);
    const auto names = language->nameTokens();
    taskPrefixIDs.insert(taskPrefixIDs.end(), names.begin(), names.end());
    taskPrefixIDs.push_back(ASRLanguage::transcriptMarkerToken);
  }
  auto prefix = primerPrefix(primer, taskPrefixIDs, /*splitTurns=*/false);
  if (!prefix) return std::unexpected(prefix.error());
  const int64_t prefixRows = *prefix ? (*prefix)->shape(1) : int64_t(streamingPrefixIDs.size());
  StreamingSession& session = *state.session;
  const int64_t audioSlots = session.lane0().cache->layout().audioSlots;
  if (prefixRows + audioSlots + DecoderLane::bridgeSlots + int64_t(taskPrefixIDs.size()) + policy.textSlots >
      ringPositionLimit)
    return std::unexpected(InferenceError::primerTooLong(prefixRows, ringPositionLimit));
  const RingLayout layout(prefixRows, audioSlots, DecoderLane::bridgeSlots, int64_t(taskPrefixIDs.size()),
                          policy.textSlots);
  auto cache = std::make_shared<RingKVCache>(layout, decoder->config.nLayers, decoder->config.nKVHeads,
                                             decoder->config.headDim, 1, kvDType);
  auto lane = std::make_shared<DecoderLane>(std::move(cache),
                                            std::vector<int32_t>(streamingPrefixIDs.begin(), streamingPrefixIDs.end()),
                                            std::vector<int32_t>(bridgeIDs.begin(), bridgeIDs.end()), taskPrefixIDs);
  lane->setPrefixEmbeds(std::move(*prefix));
  lane->pulseLoop.setAdapter(std::move(adapter));
  configureRewind(*lane, policy);
  if (const auto& primaryTimer = session.lane0().wordTimer(); primaryTimer && lane->wordTimer())
    lane->wordTimer()->sourceMap = primaryTimer->sourceMap;
  session.addLane(lane);
  const int64_t laneID = state.nextLaneID++;
  state.addedLanes.emplace(laneID, LaneText(std::move(lane), /*writesHeader=*/!language));
  return laneID;
}

void InferenceService::removeLane(const platform::Uuid& id, int64_t lane) {
  auto found = sessions_.find(id);
  if (found == sessions_.end() || lane == 0) return;
  SessionState& state = *found->second;
  auto entry = state.addedLanes.find(lane);
  if (entry == state.addedLanes.end()) return;
  state.session->removeLane(*entry->second.lane);
  state.addedLanes.erase(entry);
}

std::expected<void, InferenceError> InferenceService::pulse(const platform::Uuid& id,
                                                            const std::optional<std::vector<int64_t>>& lanes) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::unexpected(InferenceError::sessionNotFound(id));
  SessionState& state = *found->second;
  std::optional<std::vector<const DecoderLane*>> only;
  if (lanes) {
    only.emplace();
    for (int64_t laneID : *lanes)
      if (const LaneText* text = state.lane(laneID)) only->push_back(text->lane.get());
  }
  state.session->flushLanes(only);
  syncLanes(state);
  return {};
}

std::vector<int32_t> InferenceService::committedTokens(const platform::Uuid& id, int64_t lane) const {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return {};
  const LaneText* text = found->second->lane(lane);
  return text ? text->lane->committedTokens() : std::vector<int32_t>{};
}

void InferenceService::commit(const platform::Uuid& id, int64_t lane, int64_t through) {
  if (const auto target = decoderLane(id, lane)) target->pulseLoop.commit(through);
}

std::shared_ptr<DecoderLane> InferenceService::decoderLane(const platform::Uuid& id, int64_t lane) const {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return nullptr;
  const LaneText* text = found->second->lane(lane);
  return text ? text->lane : nullptr;
}

void InferenceService::setLaneBatching(const platform::Uuid& id, LaneBatching mode) {
  if (const auto session = streamingSession(id)) session->laneBatching = mode;
}

void InferenceService::setLaneBatchRowLimit(const platform::Uuid& id, std::optional<int64_t> limit) {
  if (const auto session = streamingSession(id)) session->laneBatchRowLimit = limit;
}

void InferenceService::setLogitBias(const platform::Uuid& id, int64_t lane, LogitBias bias) {
  if (const auto target = decoderLane(id, lane)) target->pulseLoop.setLogitBias(std::move(bias));
}

void InferenceService::setHoldFirstEstimate(const platform::Uuid& id, int64_t lane, bool hold) {
  if (const auto target = decoderLane(id, lane); target && target->wordTimer()) target->wordTimer()->holdFirstEstimate = hold;
}

void InferenceService::setStopLine(const platform::Uuid& id, int64_t lane, std::optional<double> line) {
  const auto target = decoderLane(id, lane);
  if (!target) return;
  if (const auto& timer = target->wordTimer()) {
    timer->lastTimedWordEnd = -1;
    timer->lastBelievableEnd.reset();
  }
  if (!line) {
    target->pulseLoop.stopAtLine = nullptr;
    return;
  }
  // Held weakly: a stop line outliving its session or lane answers false.
  std::weak_ptr<StreamingSession> session = sessions_.at(id)->session;
  std::weak_ptr<DecoderLane> weakLane = target;
  const double at = *line;
  target->pulseLoop.stopAtLine = [session, weakLane, at] {
    const auto s = session.lock();
    const auto l = weakLane.lock();
    return s && l && s->lineReached(*l, at, kStopLineWordSeconds);
  };
}

std::vector<int32_t> InferenceService::transcriptTokens(const platform::Uuid& id, int64_t lane) const {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return {};
  const LaneText* text = found->second->lane(lane);
  if (!text) return {};
  const int64_t skip = std::min<int64_t>(int64_t(text->lastTokens.size()), header(*text).bodyToken);
  return {text->lastTokens.begin() + skip, text->lastTokens.end()};
}

std::optional<InferenceService::SpeechPair> InferenceService::speechPair(const platform::Uuid& id, int64_t first,
                                                                        int64_t end, double leadSeconds) const {
  const auto found = sessions_.find(id);
  if (found == sessions_.end() || first >= end) return std::nullopt;
  const SessionState& state = *found->second;
  const PulseLoop& loop = state.session->pulseLoop();
  const int64_t body = header(state.primary).bodyToken;
  const auto& tokens = loop.committedTokens();
  if (first + body < 0 || int64_t(tokens.size()) < end + body) return std::nullopt;
  const int64_t from = first + body, to = end + body;
  const auto& stamps = loop.tokenPulseStamps();
  const int64_t start = std::max<int64_t>(0, pulseEndSample(loop, stamps[size_t(from)] - 1) - leadSamples(leadSeconds));
  const int64_t stop = std::min(pulseEndSample(loop, stamps[size_t(to - 1)]), state.session->pcmCount());
  if (start >= stop) return std::nullopt;
  return SpeechPair{state.session->pcm(start, stop),
                    text(std::span(tokens).subspan(size_t(from), size_t(to - from)))};
}

std::vector<float> InferenceService::audioSince(const platform::Uuid& id, int64_t token, double leadSeconds) const {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return {};
  const SessionState& state = *found->second;
  const PulseLoop& loop = state.session->pulseLoop();
  const int64_t index = token + header(state.primary).bodyToken;
  if (index < 0 || index >= int64_t(loop.committedTokens().size())) return {};
  const int64_t pcmEnd = state.session->pcmCount();
  const int64_t start = std::clamp<int64_t>(
      pulseEndSample(loop, loop.tokenPulseStamps()[size_t(index)] - 1) - leadSamples(leadSeconds), 0, pcmEnd);
  return state.session->pcm(start, pcmEnd);
}

}  // namespace tamsel::engine
