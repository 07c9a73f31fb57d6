// The streaming session's commit-mode encoder pulses: the chunk-window pulse, the sliding pulse (whole
// span or through the span cache) and the whole audio encoded at once; each hands its rows to lane 0's
// commit pulse, or its learned pulse with the learned gate on.
#include <algorithm>
#include <chrono>

#include "engine/encoder_stream/encoder_stream_passes.h"
#include "engine/streaming/normalized_mel.h"
#include "engine/streaming/sliding_plan.h"
#include "engine/streaming/streaming_session.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

mx::array rowSlice(const mx::array& a, int64_t first, int64_t end) {
  return mx::slice(a, {0, int32_t(first), 0}, {a.shape(0), int32_t(end), a.shape(2)});
}

}  // namespace

mx::array StreamingSession::noRows() const { return mx::zeros({1, 0, int32_t(encoder->config.outputDim)}, mx::float32); }

void StreamingSession::runCommitPulses(int64_t upTo, bool final) {
  if (commitLookahead)
    encodeSlidingPulse(upTo, final);
  else
    encodeCommitPulse(upTo, final);
}

void StreamingSession::handToCommitLoop(const mx::array& rows, int64_t replace, bool final) {
  lastHandedRows_ = rows;
  if (!decoder) return;
  DecoderLane& lane = lane0();
  lane.ensureScaffold(*decoder);
  if (!lane.rowBase) lane.rowBase = 0;
  if (!learnedGate) {
    lane.pulseLoop.commitPulse(rows, replace, final, *decoder, *lane.cache);
    return;
  }
  auto [result, stop] = lane.pulseLoop.learnedPulse(rows, replace, final, *decoder, *lane.cache);
  lastLearnedStop_ = stop;
  if (onLearnedPulse) onLearnedPulse(result.tokens, stop, final);
}

void StreamingSession::encodeCommitPulse(int64_t upTo, bool final) {
  const int64_t m = encoderChunkFrames, nMels = melConfig.nMels;
  TAMSEL_CHECK(upTo >= 1 && upTo <= melFrameCount(), "commit pulse: frames not computed");
  // 1–3. The current window and its complete rows (every row on a final pulse).
  const int64_t window = (upTo - 1) / m, ws = window * m, n = upTo - ws;
  const int64_t rows = final ? (n + 7) / 8 : n / 8;
  if (ws != commitWindowStart_) {
    commitWindowStart_ = ws;
    rowsHandedInWindow_ = 0;
  }
  // 4–5. The window encoded alone, replacing every row handed for it before.
  mx::array handed = noRows();
  int64_t replace = 0;
  if (rows >= 1) {
    std::vector<float> input(size_t(nMels * m), 0.0f);
    fillNormalizedChunk(melFrames_, nMels, window, m, n, melMax_.floor(), input, 0, melBase_);
    const mx::array chunk =
        mx::astype(mx::array(input.begin(), {1, 1, int32_t(nMels), int32_t(m)}), encoderDType_);
    const auto start = clock_.now();
    handed = rowSlice(encodeSpan(*encoder, chunk, std::nullopt, false, std::nullopt), 0, rows);
    handed.eval();
    encoderSeconds_ += elapsedSince(start);
    replace = rowsHandedInWindow_;
    rowsHandedInWindow_ = rows;
  }
  handToCommitLoop(handed, replace, final);
}

void StreamingSession::encodeSlidingPulse(int64_t upTo, bool final) {
  const int64_t m = encoderChunkFrames, nMels = melConfig.nMels;
  TAMSEL_CHECK(melBase_ == 0, "sliding pulse: the history was trimmed");
  const SlidingPlan plan(upTo, final, m, slideChunks, commitLookahead.value_or(0), rowsHandedTotal_);
  mx::array handed = noRows();
  if (plan.newRows() >= 1) {
    const auto start = clock_.now();
    if (spanCache) {
      handed = encodeCached(plan, final, *spanCache);
    } else {
      std::vector<float> input(size_t(plan.spanChunkCount * nMels * m), 0.0f);
      fillNormalizedSpan(melFrames_, nMels, plan, melMax_.floor(), input, 0);
      const mx::array span = mx::astype(
          mx::array(input.begin(), {1, int32_t(plan.spanChunkCount), int32_t(nMels), int32_t(m)}), encoderDType_);
      const auto [first, end] = plan.spanRowRange();
      handed = rowSlice(encodeSpan(*encoder, span, std::nullopt, slideChunkCausal, std::nullopt), first, end);
    }
    handed.eval();
    encoderSeconds_ += elapsedSince(start);
    rowsHandedTotal_ = plan.handEnd;
  }
  if (onSlidingChunk)
    onSlidingChunk(SlidingChunkCapture{handed, slidingPulseIndex_, upTo, (upTo - 1) * 160 + 200, pcmCount(),
                                       plan.handStart, plan.handEnd, final});
  slidingPulseIndex_ += 1;
  handToCommitLoop(handed, 0, final);
}

mx::array StreamingSession::encodeCached(const SlidingPlan& plan, bool final, EncoderSpanCache& cache) {
  const int64_t m = encoderChunkFrames, nMels = melConfig.nMels, r = rowsPerChunk();
  const int64_t newest = plan.spanStartChunk + plan.spanChunkCount - 1;
  // The newest chunk may have settled in the pulse before (a final pulse on a chunk's end hands only
  // that chunk's last row): then the settled rows alone serve the hand.
  TAMSEL_CHECK(newest + 1 >= cache.nextChunk, "cached encode: the newest chunk settled before the last pulse");
  int64_t f = cache.nextChunk * r;
  std::vector<mx::array> parts;
  if (plan.handStart < f) {
    f -= r;
    TAMSEL_CHECK(plan.handStart >= f && cache.settledRows, "cached encode: the hand starts before the last settled chunk");
    parts.push_back(*cache.settledRows);
  }
  const float floor = melMax_.floor();
  for (int64_t i = cache.nextChunk; i <= newest; ++i) {
    const int64_t observed = plan.observedFrames - m * (i - plan.spanStartChunk);
    std::vector<float> input(size_t(nMels * m), 0.0f);
    fillNormalizedChunk(melFrames_, nMels, i, m, std::min(observed, m), floor, input, 0, melBase_);
    const mx::array chunk = mx::astype(mx::array(input.begin(), {1, int32_t(nMels), int32_t(m)}), encoderDType_);
    parts.push_back(encodeChunk(*encoder, chunk, observed >= m || final, cache));
  }
  const mx::array joined = parts.size() == 1 ? parts.front() : mx::concatenate(parts, 1);
  return rowSlice(joined, plan.handStart - f, plan.handEnd - f);
}

mx::array StreamingSession::offlineEncoderRows() const {
  TAMSEL_CHECK(melBase_ == 0, "offline rows: the history was trimmed");
  const int64_t F = melFrameCount(), nMels = melConfig.nMels;
  const float floor = melMax_.floor();
  std::vector<float> input(size_t(nMels * F));
  for (int64_t t = 0; t < F; ++t)
    for (int64_t k = 0; k < nMels; ++k)
      input[size_t(k * F + t)] = MelRunningMax::normalize(melFrames_[size_t(t * nMels + k)], floor);
  return (*encoder)(mx::array(input.begin(), {1, int32_t(nMels), int32_t(F)}));
}

}  // namespace tamsel::engine
