// The streaming session: incremental mel, the rewind pulse, history trimming, finish and reset.
#include "engine/streaming/streaming_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/diagnostics/numerics_dump.h"
#include "engine/encoder_stream/encoder_stream_passes.h"
#include "engine/streaming/normalized_mel.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

// ⌊a / b⌋ for b > 0.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

mx::array rowSlice(const mx::array& a, int64_t first, int64_t end) {
  return mx::slice(a, {0, int32_t(first), 0}, {a.shape(0), int32_t(end), a.shape(2)});
}

std::string bytesHash(const mx::array& a) {
  const mx::array c = mx::contiguous(a);
  c.eval();
  return NumericsDump::hash(std::span(c.data<uint8_t>(), c.nbytes()));
}

}  // namespace

StreamingSession::StreamingSession(std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<Qwen3AudioEncoder> encoder,
                                   std::shared_ptr<RingKVCache> cache, MelConfig melConfig,
                                   std::vector<int32_t> prefixIDs, std::vector<int32_t> bridgeIDs,
                                   std::vector<int32_t> taskPrefixIDs, platform::Clock& clock)
    : decoder(std::move(decoder)),
      encoder(std::move(encoder)),
      melConfig(melConfig),
      prefixIDs(std::move(prefixIDs)),
      bridgeIDs(std::move(bridgeIDs)),
      taskPrefixIDs(std::move(taskPrefixIDs)),
      encoderChunkFrames(this->encoder->config.chunkFrames()),
      clock_(clock),
      frontend_(melConfig) {
  lanes.push_back(std::make_shared<DecoderLane>(std::move(cache), this->prefixIDs, this->bridgeIDs, this->taskPrefixIDs));
  setEncoderPolicy(encoderPolicy_);
}

double StreamingSession::elapsedSince(platform::Clock::Instant start) const {
  return std::chrono::duration<double>(clock_.now() - start).count();
}

std::vector<float> StreamingSession::pcm(int64_t first, int64_t end) const {
  first = std::clamp(first, pcmBase_, pcmCount());
  end = std::clamp(end, pcmBase_, pcmCount());
  if (first >= end) return {};
  return {pcmBuffer_.begin() + (first - pcmBase_), pcmBuffer_.begin() + (end - pcmBase_)};
}

void StreamingSession::setEncoderPolicy(const EncoderStreamPolicy& policy) {
  TAMSEL_CHECK(!pulsed(), "StreamingSession: the encoder policy changes only before the first pulse");
  TAMSEL_CHECK(encoderChunkFrames > 0, "StreamingSession: chunks without frames");
  TAMSEL_CHECK(policy.fits(encoder->config.nWindowInfer / encoderChunkFrames),
               "StreamingSession: the policy spans more chunks than the encoder's window");
  TAMSEL_CHECK(!policy.pulseFrames || (*policy.pulseFrames >= 1 && *policy.pulseFrames <= encoderChunkFrames),
               "StreamingSession: a pulse of fewer than 1 or more than a chunk of frames");
  encoderPolicy_ = policy;
  frozen_.reset();
  if (policy.execution == EncoderStreamPolicy::Execution::ring)
    frozen_.emplace(policy.frozenChunks(), encoder->config.nLayers, rowsPerChunk());
  rebuildReference();
}

void StreamingSession::rebuildReference() {
  frozenReference_.reset();
  if (checkFrozenStore_ && frozen_) frozenReference_.emplace(frozen_->capacity());
}

void StreamingSession::setEncoderDType(mx::Dtype dtype) {
  TAMSEL_CHECK(!pulsed(), "StreamingSession: the encoder element type changes only before the first pulse");
  encoderDType_ = dtype;
}

void StreamingSession::setCheckFrozenStore(bool on) {
  TAMSEL_CHECK(!pulsed(), "StreamingSession: the store check changes only before the first pulse");
  checkFrozenStore_ = on;
  rebuildReference();
}

void StreamingSession::setFrontendReuse(bool on) {
  TAMSEL_CHECK(!pulsed(), "StreamingSession: the front-end reuse changes only before the first pulse");
  encoderFrontend_ = FrontendReuse(on);
}

void StreamingSession::setHistorySeconds(std::optional<double> seconds) {
  TAMSEL_CHECK(pcmCount() == 0, "StreamingSession: the history length is set before the first sample");
  TAMSEL_CHECK(!seconds || !commitMode, "StreamingSession: commit mode keeps the whole history");
  TAMSEL_CHECK(!seconds || *seconds >= 0, "StreamingSession: a negative history length");
  historySeconds_ = seconds;
}

int64_t StreamingSession::availableMelFrames() const {
  const int64_t hop = melConfig.hopLength, nFFT = melConfig.nFFT;
  // Floor division: frame t only once t · hop + nFFT / 2 samples have arrived.
  return std::max<int64_t>(floorDiv(pcmCount() + nFFT / 2 - nFFT, hop) + 1, 0);
}

std::function<bool(bool final)> StreamingSession::behindGate(int64_t maxDeferred) {
  behindMaxDeferred_ = maxDeferred;
  behindDecodedAt_ = melPulsed_;
  // The gate lives in lane 0, which the session owns: the session outlives every call.
  return [this](bool final) {
    if (!final && behindDefers(melPulsed_)) return false;
    behindDecodedAt_ = melPulsed_;
    return true;
  };
}

bool StreamingSession::behindDefers(int64_t end) const {
  const int64_t pulse = rewindPulseFrames();
  // The pulses since lane 0 last decoded, this one included; and whether more wait behind it (the final
  // pass, when finish follows a feed of a road behind).
  return (end - behindDecodedAt_) / pulse <= behindMaxDeferred_ &&
         ((availableMelFrames() - end) / pulse > 0 || finalPassFollows());
}

std::expected<void, PauseRowsError> StreamingSession::setPauseRows(std::optional<PauseRowWeights> weights) {
  TAMSEL_CHECK(pcmCount() == 0, "StreamingSession: pause rows are set before the first sample");
  TAMSEL_CHECK(!weights || !commitMode, "StreamingSession: pause rows need rewind mode");
  if (!weights) {
    pauseFilter_.reset();
    return {};
  }
  if (!weights->dropOnly && weights->width() != encoder->config.outputDim)
    return std::unexpected(PauseRowsError{4, weights->source + ": pause rows of width " +
                                                 std::to_string(weights->width()) + " for encoder rows of width " +
                                                 std::to_string(encoder->config.outputDim)});
  auto tracker = VoiceActivityTracker::make();
  if (!tracker) return std::unexpected(PauseRowsError{5, "no voice-activity tracker for pause rows"});
  pauseFilter_.emplace(std::move(*weights), rowsPerChunk(), std::move(*tracker));
  return {};
}

std::optional<StreamingSession::PauseRowCounts> StreamingSession::pauseRowCounts() const {
  if (!pauseFilter_) return std::nullopt;
  return PauseRowCounts{pauseFilter_->decided(), int64_t(pauseFilter_->units().size()), pauseFilter_->droppedRows()};
}

void StreamingSession::computeIncrementalMel(int64_t upTo) {
  const int64_t hop = melConfig.hopLength, nFFT = melConfig.nFFT, nMels = melConfig.nMels;
  const int64_t available = std::min(upTo, availableMelFrames());
  const int64_t have = melFrameCount();
  if (have >= available) return;
  const auto start = clock_.now();
  TAMSEL_CHECK(pcmBase_ % hop == 0, "StreamingSession: the retained audio does not start on a hop");
  TAMSEL_CHECK(pcmBase_ == 0 || hop * have - nFFT / 2 >= pcmBase_,
               "StreamingSession: the next frame's window was trimmed");
  const std::vector<float> frames = frontend_.logMelFrames(pcmBuffer_, have - pcmBase_ / hop, available - have);
  melSeconds_ += elapsedSince(start);
  TAMSEL_DCHECK(int64_t(frames.size()) == (available - have) * nMels);
  melFrames_.insert(melFrames_.end(), frames.begin(), frames.end());
  melMax_.observe(frames);
}

void StreamingSession::feed(std::span<const float> samples) {
  if (pauseFilter_) pauseFilter_->vad.feed(samples);
  pcmBuffer_.insert(pcmBuffer_.end(), samples.begin(), samples.end());
  const int64_t total = availableMelFrames();
  if (!commitMode) {
    // Each pulse sees the frames up to its own end, so its floor (the running maximum) is the same
    // however the audio was split into appends.
    const int64_t pulse = rewindPulseFrames();
    feedPulses_ = std::max<int64_t>(total - melPulsed_, 0) / pulse;
    while (melPulsed_ + pulse <= total) {
      const int64_t end = melPulsed_ + pulse;
      computeIncrementalMel(end);
      melPulsed_ = end;
      const int64_t chunk = (end - 1) / encoderChunkFrames;
      if (supersededPass(chunk, end, total)) {
        skippedPasses_ += 1;
        passLeftOut_ = true;
        continue;
      }
      passLeftOut_ = false;
      encodeRewindPulse(chunk, end - chunk * encoderChunkFrames, false);
    }
  } else {
    TAMSEL_CHECK(commitPulseFrames >= 1, "StreamingSession: a commit pulse of fewer than 1 frame");
    while (melEncoded_ + commitPulseFrames <= total) {
      const int64_t end = melEncoded_ + commitPulseFrames;
      computeIncrementalMel(end);
      melEncoded_ = end;
      runCommitPulses(end, false);
    }
  }
  computeIncrementalMel(total);
}

void StreamingSession::finish() {
  // A period may end the text at finish: the live-period stop is off until finish returns.
  PulseLoop& loop = pulseLoop();
  const bool stopBeforePeriod = loop.stopBeforeLivePeriod;
  loop.stopBeforeLivePeriod = false;
  finishPulses();
  loop.stopBeforeLivePeriod = stopBeforePeriod;
  if (goldenRecorder) goldenRecorder->recordFinalAudio(pcmBuffer_, melFrames_, melConfig.nMels);
}

void StreamingSession::finishPulses() {
  finished_ = true;
  computeIncrementalMel(availableMelFrames());
  if (commitMode) {
    // What is left, as final; without a single frame there is nothing to decode.
    melEncoded_ = melFrameCount();
    if (melEncoded_ >= 1) runCommitPulses(melEncoded_, true);
    return;
  }
  lastFinish_ = {};
  const PulseLoop& loop = pulseLoop();
  const size_t tokensBefore = loop.committedTokens().size(), pulsesBefore = loop.pulseSeconds().size();
  const int64_t total = melFrameCount(), m = encoderChunkFrames;
  const int64_t expectedRows = (total / m) * rowsPerChunk() + (total % m + 7) / 8;
  const bool undecided = pauseFilter_ && pauseFilter_->decided() < pauseFilter_->handed();
  // A pass left out since the last one run: its rows are handed by the final pass only.
  if (total >= 1 && (melPulsed_ < total || rowsHandedRewind_ < expectedRows || undecided || passLeftOut_)) {
    const int64_t chunk = (total - 1) / m;
    encodeRewindPulse(chunk, total - chunk * m, true);
    melPulsed_ = total;
  }
  // Rows a gate held back are decoded now; then every lane runs on past the last audio.
  flushLanes();
  if (loop.pulseSeconds().size() > pulsesBefore) {
    const PulseLoop::PulseWork& work = loop.lastPulseWork();
    lastFinish_.prefillRows = work.prefillRows;
    lastFinish_.steps = work.decodeForwards + work.tailsWritten;
    lastFinish_.heads = work.heads;
    lastFinish_.pulseSeconds = loop.pulseSeconds().back();
  }
  lastFinish_.pulseTokens = int64_t(loop.committedTokens().size()) - int64_t(tokensBefore);
  if (!decoder) return;
  for (const auto& lane : lanes) {
    if (!lane->scaffoldReady) continue;
    const auto drainStart = clock_.now();
    lane->pulseLoop.drain(*decoder, *lane->cache, maxDrainPulses);
    if (lane == lanes.front()) {
      lastFinish_.drainSeconds = elapsedSince(drainStart);
      lastFinish_.drainRounds = int64_t(loop.lastDrainRounds().size());
      for (const DrainRound& round : loop.lastDrainRounds()) lastFinish_.drainTokens += round.generatedTokens;
    }
    timeWords(*lane, /*finish=*/true);
  }
}

void StreamingSession::reset() {
  pcmBuffer_.clear();
  melFrames_.clear();
  pcmBase_ = melBase_ = melPulsed_ = 0;
  melSeconds_ = encoderSeconds_ = 0;
  settledChunks_ = lastNewestChunk_ = rowsHandedRewind_ = encoderPasses_ = skippedPasses_ = behindDecodedAt_ = 0;
  passLeftOut_ = false;
  melMax_ = MelRunningMax{};
  lastHandedRows_.reset();
  melEncoded_ = rowsHandedInWindow_ = rowsHandedTotal_ = 0;
  commitWindowStart_ = -1;
  if (spanCache) spanCache->reset();
  if (frozen_) frozen_->reset();
  if (frozenReference_) frozenReference_->reset();
  encoderFrontend_.clear();
  if (pauseFilter_) pauseFilter_->reset();
  for (const auto& lane : lanes)
    if (lane->cache)
      lane->reset();
    else
      lane->pendingHand.reset();
  finished_ = false;
}

std::optional<int64_t> StreamingSession::laneNeed() const {
  std::optional<int64_t> need;
  for (const auto& lane : lanes)
    if (const auto n = lane->need()) need = std::min(need.value_or(*n), *n);
  return need;
}

void StreamingSession::addLane(std::shared_ptr<DecoderLane> lane) {
  TAMSEL_CHECK(!commitMode, "StreamingSession: lanes are added in rewind mode only");
  TAMSEL_CHECK(lane && std::ranges::find(lanes, lane) == lanes.end(), "StreamingSession: a lane added twice");
  TAMSEL_CHECK(lane->committedTokens().empty() && !lane->scaffoldReady,
               "StreamingSession: an added lane has decoded already or has its scaffold");
  lanes.push_back(std::move(lane));
}

void StreamingSession::removeLane(const DecoderLane& lane) {
  TAMSEL_CHECK(&lane != lanes.front().get(), "StreamingSession: lane 0 stays for the session's life");
  std::erase_if(lanes, [&](const auto& entry) { return entry.get() == &lane; });
}

std::optional<PulseResult> StreamingSession::handToLanes(int64_t start, const mx::array& rows, bool final) {
  if (decoder)
    for (const auto& lane : lanes) lane->ensureScaffold(*decoder);
  for (const auto& lane : lanes) lane->queueHand(start, rows);
  if (!decoder) return std::nullopt;
  std::vector<std::shared_ptr<DecoderLane>> through;
  for (const auto& lane : lanes) {
    if (!lane->pendingHand) continue;
    if (!lane->pulseGate || lane->pulseGate(final))
      through.push_back(lane);
    else
      lane->deferredPulses += 1;
  }
  const auto results = pulseLanes(through);
  const auto first = results.find(lanes.front().get());
  if (first == results.end()) return std::nullopt;
  return first->second;
}

void StreamingSession::flushLanes(const std::optional<std::vector<const DecoderLane*>>& only) {
  if (!decoder) return;
  std::vector<std::shared_ptr<DecoderLane>> chosen;
  for (const auto& lane : lanes)
    if (lane->pendingHand && (!only || std::ranges::find(*only, lane.get()) != only->end())) chosen.push_back(lane);
  pulseLanes(chosen);
}

std::map<const DecoderLane*, PulseResult> StreamingSession::pulseLanes(
    const std::vector<std::shared_ptr<DecoderLane>>& chosen) {
  std::map<const DecoderLane*, PulseResult> results;
  if (chosen.empty()) return results;
  std::vector<LaneWork> work;
  for (const auto& lane : chosen) {
    TAMSEL_CHECK(lane->pendingHand.has_value(), "StreamingSession: a lane decodes without handed rows");
    const DecoderLane::PendingHand hand = std::move(*lane->pendingHand);
    lane->pendingHand.reset();
    lane->ensureScaffold(*decoder);
    if (!lane->rowBase) lane->rowBase = hand.start;
    const int64_t replace = *lane->rowBase + lane->pulseLoop.totalAudioRows() - hand.start;
    TAMSEL_CHECK(replace >= 0 && replace <= hand.rows.shape(1), "StreamingSession: a hand replaces more rows than it brings");
    work.push_back({lane, hand.rows, replace});
  }
  std::vector<PulseResult> pulsed = pulse(work);
  for (size_t i = 0; i < chosen.size(); ++i) results.emplace(chosen[i].get(), std::move(pulsed[i]));
  for (const auto& lane : chosen) {
    timeWords(*lane, /*finish=*/false);
    if (lane->onPulse) lane->onPulse(results.at(lane.get()));
  }
  return results;
}

void StreamingSession::timeWords(DecoderLane& lane, bool finish) {
  const auto& timer = lane.wordTimer();
  const PulseLoop& loop = lane.pulseLoop;
  if (!timer || !loop.liveAudioHiddens() || lane.cache->audioCount() < 1) return;
  const int64_t end = lane.rowBase.value_or(0) + lane.cache->audioWriteIndex();
  const int64_t start = end - lane.cache->audioCount();
  timer->observe(loop.committedTokens(), lane.frozenTextEnd(), {start, end}, *loop.liveAudioHiddens(), melFrameCount(),
                 pcmCount(), finish);
}

bool StreamingSession::lineReached(DecoderLane& lane, double line, double maxWordSeconds) {
  const auto& timer = lane.wordTimer();
  PulseLoop& loop = lane.pulseLoop;
  if (!timer || !loop.liveAudioHiddens() || lane.cache->audioCount() < 1) return false;
  const int64_t end = lane.rowBase.value_or(0) + lane.cache->audioWriteIndex();
  const int64_t start = end - lane.cache->audioCount();
  const auto span = timer->newestWordSpan(loop.committedTokens(), lane.frozenTextEnd(), {start, end},
                                          *loop.liveAudioHiddens(), melFrameCount(), pcmCount(), 1);
  return span && judgeWordSpan(*timer, loop, *span, line, maxWordSeconds);
}

bool StreamingSession::judgeWordSpan(HeadWordTimer& timer, PulseLoop& loop, HeadWordTimer::Times span, double line,
                                     double maxWordSeconds) {
  const auto [wordStart, wordEnd] = span;
  const bool believable =
      wordEnd - wordStart <= maxWordSeconds && (!timer.lastBelievableEnd || wordStart >= *timer.lastBelievableEnd - 0.25);
  if (believable) {
    timer.lastBelievableEnd = wordEnd;
    return line < wordEnd;
  }
  timer.rejectedSpans.push_back({wordStart, wordEnd, timer.lastBelievableEnd});
  loop.unbelievableStops += 1;
  return false;
}

int64_t StreamingSession::rewindPulseFrames() const { return encoderPolicy_.pulseFrames.value_or(encoderChunkFrames); }

bool StreamingSession::finalPassFollows() const { return finishFollows && feedPulses_ >= 2; }

bool StreamingSession::supersededPass(int64_t chunk, int64_t end, int64_t total) const {
  if (!skipsSupersededPasses || pauseFilter_ || lanes.size() != 1 || !lane0().pulseGate || encoderPasses_ == 0 ||
      !behindDefers(end))
    return false;
  const int64_t pulse = rewindPulseFrames();
  const int64_t next = end + pulse;
  // Nothing settles (the chunk is not complete: settledAfter is max(chunk - rightChunks, settled)), and
  // the pass that follows hands these rows again: the next of this feed inside the same chunk as this
  // one and the one before it (so no lazy hand start moves), or the final pass, which hands every row
  // from the first unsettled chunk on.
  if (end % encoderChunkFrames == 0 || std::max(chunk - encoderPolicy_.rightChunks, settledChunks_) != settledChunks_)
    return false;
  if (next > total) return finalPassFollows();
  return chunk == lastNewestChunk_ && (next - 1) / encoderChunkFrames == chunk;
}

void StreamingSession::encodeRewindPulse(int64_t c, int64_t b, bool final) {
  const int64_t m = encoderChunkFrames, r = rowsPerChunk(), nMels = melConfig.nMels;
  const EncoderStreamPolicy& policy = encoderPolicy_;
  const bool ring = policy.execution == EncoderStreamPolicy::Execution::ring;
  // 1–2. Which chunks are final after this pass.
  TAMSEL_CHECK(m >= 1 && b >= 1 && b <= m, "rewind pulse: frames outside the chunk");
  TAMSEL_CHECK(b == m || final || policy.pulseFrames, "rewind pulse: a partial chunk without a pulse size");
  TAMSEL_CHECK(c >= settledChunks_, "rewind pulse: the newest chunk is already settled");
  const int64_t complete = b == m ? c + 1 : c;
  const int64_t settledAfter = final ? c + 1 : std::max(complete - policy.rightChunks, settledChunks_);
  // 3. The chunks encoded: o … c.
  const int64_t o = ring ? settledChunks_ : std::max<int64_t>(c - policy.windowChunks + 1, 0);
  TAMSEL_CHECK(o <= settledChunks_, "rewind pulse: the window starts after an unsettled chunk");
  const int64_t u = c - o + 1;

  // 4. The normalised input, chunk-major, with one digest per chunk.
  EncoderPassTrace trace;
  trace.pass = encoderPasses_;
  trace.final = final;
  trace.policy = policy.description();
  trace.melFrames = melFrameCount();
  trace.floor = melMax_.floor();
  trace.newestChunk = c;
  trace.newestFrames = b;
  trace.settledBefore = settledChunks_;
  trace.settledAfter = settledAfter;
  const int64_t block = nMels * m;
  std::vector<float> input(size_t(u * block), 0.0f);
  for (int64_t i = 0; i < u; ++i) {
    const int64_t frames = o + i == c ? b : m;
    fillNormalizedChunk(melFrames_, nMels, o + i, m, frames, trace.floor, input, i * block, melBase_);
    trace.computed.push_back(
        {o + i, frames, NumericsDump::hash(std::span<const float>(input).subspan(size_t(i * block), size_t(block)))});
  }

  // 5–8. Encode.
  const auto t0 = clock_.now();
  const mx::array chunks =
      mx::astype(mx::array(input.begin(), {1, int32_t(u), int32_t(nMels), int32_t(m)}), encoderDType_);
  const std::optional<int64_t> lastFrames = b == m ? std::nullopt : std::optional<int64_t>(b);
  if (frozen_)
    for (const auto& slot : frozen_->slots())
      if (slot) trace.frozen.push_back(*slot);
  std::optional<mx::array> hiddens;
  if (ring) {
    std::vector<int64_t> toFreeze, settle;
    if (!final) {
      const int64_t first = std::max(settledChunks_, settledAfter - frozen_->capacity());
      for (int64_t k = first; k < settledAfter; ++k) {
        toFreeze.push_back(k);
        settle.push_back(k - o);
      }
    }
    std::vector<BandChunk> list;
    for (int64_t k = o; k <= c; ++k) list.push_back({k, k == c ? (b - 1) / 8 + 1 : r});
    auto maskFor = [&](const EncoderFrozenStore& store) -> std::optional<mx::array> {
      if (!policy.band) return std::nullopt;
      std::vector<BandChunk> keys;
      for (int64_t k : store.keyChunks()) keys.push_back({k, r});
      keys.insert(keys.end(), list.begin(), list.end());
      return policy.band->mask(list, keys);
    };
    const auto frontend = encoderFrontend_.run(*encoder, chunks, o, lastFrames);
    trace.frontendColumns = encoderFrontend_.lastCounts();
    if (pulseLoop().profile) {
      frontend.rows.eval();
      trace.frontendSeconds = elapsedSince(t0);
    }
    hiddens = encodeTail(*encoder, frontend.rows, frontend.rowsPerChunk, *frozen_, settle, maskFor(*frozen_),
                         encoderFusion.get());
    if (frozenReference_) {
      auto ringChunks = frozen_->keyChunks(), listChunks = frozenReference_->keyChunks();
      std::ranges::sort(ringChunks);
      std::ranges::sort(listChunks);
      TAMSEL_CHECK(ringChunks == listChunks, "rewind pulse: the ring and the reference store hold other chunks");
      const mx::array reference = encodeTail(*encoder, frontend.rows, frontend.rowsPerChunk, *frozenReference_, settle,
                                             maskFor(*frozenReference_), encoderFusion.get());
      trace.referenceMaxAbs = mx::max(mx::abs(mx::subtract(mx::astype(*hiddens, mx::float32),
                                                           mx::astype(reference, mx::float32))))
                                  .item<float>();
      frozenReference_->commit(toFreeze, trace.floor, encoderPasses_);
      mx::eval(frozenReference_->arrays());
    }
    std::vector<mx::array> evaluated = frozen_->arrays();
    evaluated.push_back(*hiddens);
    mx::eval(evaluated);
    trace.freezes = frozen_->commit(toFreeze, trace.floor, encoderPasses_);
  } else {
    hiddens = encodeSpan(*encoder, chunks, lastFrames, false, policy.band);
  }

  // 9–14. The rows handed and the rows they replace.
  const int64_t rowsOut = hiddens->shape(1), E = o * r;
  int64_t sc = settledChunks_;
  if (policy.handoff == EncoderStreamPolicy::Handoff::lazy && settledAfter == settledChunks_)
    sc = std::max(lastNewestChunk_, settledAfter);
  // Lanes count decoder rows; with pause rows they become encoder rows here.
  const std::optional<int64_t> laneRow = laneNeed();
  const int64_t need = !laneRow ? rowsHandedRewind_ : pauseFilter_ ? pauseFilter_->encoderRow(*laneRow) : *laneRow;
  const int64_t handStart = std::max(need, sc * r);
  int64_t handEnd = E + rowsOut;
  const bool delayed = policy.handoff == EncoderStreamPolicy::Handoff::delayed;
  if (delayed && settledAfter != c + 1) handEnd = settledAfter * r;
  TAMSEL_CHECK(handStart <= rowsHandedRewind_ && rowsHandedRewind_ <= handEnd,
               "rewind pulse: the hand leaves a gap or shrinks");
  TAMSEL_CHECK(!delayed || handStart == rowsHandedRewind_, "rewind pulse: a delayed hand replaces rows");
  TAMSEL_CHECK(handStart >= E && handEnd <= E + rowsOut, "rewind pulse: the hand lies outside the encoded rows");
  const mx::array handed = mx::contiguous(rowSlice(*hiddens, handStart - E, handEnd - E));
  handed.eval();
  trace.handStartRow = handStart;
  trace.handEndRow = handEnd;
  trace.replacedRows = rowsHandedRewind_ - handStart;

  // 15. The numerics-dump line.
  if (NumericsDump::enabled()) {
    NumericsDump::Line line{.kind = "encoder"};
    line.pass = encoderPasses_;
    line.mel.emplace();
    for (const auto& chunk : trace.computed) line.mel->push_back(chunk.digest);
    line.out = bytesHash(handed);
    line.handed = std::vector<int64_t>{handStart, handEnd};
    NumericsDump::write(std::move(line));
  }
  if (goldenRecorder && policy == EncoderStreamPolicy::rewindBaseline()) {
    goldenRecorder->save({{"normalized_mel", mx::array(input.begin(), {1, int32_t(u), int32_t(nMels), int32_t(m)})},
                          {"expected_span", *hiddens},
                          {"expected_handed", handed},
                          {"mel_floor", mx::array({trace.floor})}},
                         RewindGoldenRecorder::numberedName("encoder-", goldenRecorder->encoderCaptures),
                         {{"start_frame", std::to_string(o * m)}, {"last_chunk_frames", std::to_string(b)}});
    goldenRecorder->encoderCaptures += 1;
  }

  // 16–17.
  trace.encoderSeconds = elapsedSince(t0);
  encoderSeconds_ += trace.encoderSeconds;
  if (final) {
    for (const auto& chunk : trace.computed) lastFinish_.encoderRows += AudioEncoderConfig::rowsForFrames(chunk.frames);
    lastFinish_.handedRows = handEnd - handStart;
    lastFinish_.encoderSeconds = trace.encoderSeconds;
  }
  lastNewestChunk_ = c;
  encoderPasses_ += 1;
  settledChunks_ = settledAfter;
  rowsHandedRewind_ = handEnd;
  lastHandedRows_ = handed;

  // 18–20.
  std::optional<PulseResult> firstResult;
  if (pauseFilter_) {
    if (handStart < handEnd || (final && pauseFilter_->decided() < pauseFilter_->handed()))
      if (const auto decoderRows = pauseFilter_->hand(handStart, handed, final))
        firstResult = handToLanes(decoderRows->first, decoderRows->second, final);
    pauseFilter_->trim(std::min(pauseFilter_->decided(), need));
  } else if (handStart < handEnd) {
    firstResult = handToLanes(handStart, handed, final);
  }
  if (goldenRecorder && firstResult)
    goldenRecorder->recordPulse({firstResult->pulseIndex, firstResult->audioRowsTotal, firstResult->rewindDepth,
                                 firstResult->keptTokens, firstResult->generatedTokens, firstResult->textFirstLive},
                                pulseLoop().committedTokens());
  if (onEncoderPass) onEncoderPass(trace, firstResult);
  trimHistory(ring ? settledChunks_ : std::max<int64_t>(c - policy.windowChunks + 1, 0));
}

void StreamingSession::trimHistory(int64_t nextFirstChunk) {
  if (!historySeconds_) return;
  const double h = *historySeconds_;
  const int64_t hop = melConfig.hopLength, nMels = melConfig.nMels;
  const int64_t frames = melFrameCount();
  const int64_t keep = std::min(frames - int64_t(std::floor(h * 100)), nextFirstChunk * encoderChunkFrames);
  if (keep > melBase_) {
    melFrames_.erase(melFrames_.begin(), melFrames_.begin() + (keep - melBase_) * nMels);
    melBase_ = keep;
  }
  // Two frames' margin: the next frame's window starts nFFT / 2 before its centre.
  const int64_t limit = hop * (melFrameCount() - 2);
  const int64_t keepSample = std::min(pcmCount() - int64_t(std::floor(h * 16000)), limit) / hop * hop;
  if (keepSample > pcmBase_) {
    pcmBuffer_.erase(pcmBuffer_.begin(), pcmBuffer_.begin() + (keepSample - pcmBase_));
    pcmBase_ = keepSample;
  }
}

}  // namespace tamsel::engine
