#pragma once
// StreamingSession: one recognition session's streaming state: the audio received, its log-mel frames,
// the encoder's progress through them and the decoder lanes (lane 0 first). The service creates one per
// session and feeds it 16 kHz samples; every feed extends the mel front and runs the rewind pulses the
// new frames have made due, each pass re-encoding the unsettled chunks and handing rows to the lanes.
//
// Mel frames: frame t is centred on sample t · hop and computed once its window has wholly arrived
// (t · hop + nFFT / 2 ≤ samples received, so no frame before 200 samples at 400/160). Counting with
// floor division keeps a frame from being computed from zero padding that real samples later replace,
// so the frames never depend on how the audio was split into appends. A pulse normalises against the
// running maximum of the frames up to its own end (the frames of one append are computed pulse by
// pulse), so its rows do not depend on the split either.
//
// With pause rows the filter stands between the pulse and the lanes: lanes receive decoder rows.
//
// Every pass hands its rows to every lane (lane 0 first); a lane's gate decides whether it decodes them
// now or keeps them pending, merged with later hands, until a pulse lets it through. Lanes that decode
// run their pulse loops, time their words and report to onPulse. A session built without a decoder (for
// studies of the encoder alone) only queues the hands.
//
// In commit mode (commit_encoder_pulses.cpp) there are no rewinds and no lanes besides lane 0: every
// commitPulseFrames frames a chunk-window pulse (the current chunk encoded alone, replacing the rows it
// handed for that chunk before) or, with commitLookahead, a sliding pulse (a span of the last slideChunks
// chunks, or the span cache, handing only rows not handed before) gives lane 0's commit pulse its rows.
// The history is never trimmed.
//
// Misuse of the calling order or settings (a policy change after the first pulse, history set after
// the first sample) is a programming error: TAMSEL_CHECK stops the process.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/audio/mel_frontend.h"
#include "engine/audio/mel_running_max.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/rewind_golden_recorder.h"
#include "engine/decoder/ring_kv_cache.h"
#include "engine/encoder/frontend_reuse.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/encoder_stream/encoder_fusion.h"
#include "engine/encoder_stream/encoder_kv_list.h"
#include "engine/encoder_stream/encoder_kv_ring.h"
#include "engine/encoder_stream/encoder_pass_trace.h"
#include "engine/encoder_stream/encoder_span_cache.h"
#include "engine/encoder_stream/encoder_stream_policy.h"
#include "engine/streaming/decoder_lane.h"
#include "engine/streaming/lane_batching.h"
#include "engine/streaming/pause_rows.h"
#include "engine/streaming/sliding_plan.h"
#include "mx/mx.h"
#include "platform/os/clock.h"

namespace tamsel::engine {

class StreamingSession {
 public:
  // Told after every rewind pass, with lane 0's pulse result of the pass (absent when lane 0 did not
  // decode in it).
  using EncoderPassObserver = std::function<void(const EncoderPassTrace&, const std::optional<PulseResult>&)>;

  // Lane 0 over `cache`, its pulse loop ending on 151645, rewinding 8 tokens, at most 45 per pulse.
  // `clock` times the mel and encoder work (melSeconds, encoderSeconds); it must outlive the session.
  StreamingSession(std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<Qwen3AudioEncoder> encoder,
                   std::shared_ptr<RingKVCache> cache, MelConfig melConfig, std::vector<int32_t> prefixIDs,
                   std::vector<int32_t> bridgeIDs, std::vector<int32_t> taskPrefixIDs,
                   platform::Clock& clock = platform::Clock::monotonic());

  // Takes 16 kHz samples, extends the mel frames and runs the due pulses.
  void feed(std::span<const float> samples);
  // The audio has ended: the final pass encodes what is left, gated lanes decode their pending rows and
  // every lane with a scaffold drains.
  void finish();
  // Back to no audio; settings, callbacks and lanes stay.
  void reset();

  // Lanes: an added lane is new to the session, has decoded nothing and has no scaffold yet; lane 0
  // stays for the session's life.
  void addLane(std::shared_ptr<DecoderLane> lane);
  void removeLane(const DecoderLane& lane);
  // Decodes now every lane holding a pending hand (only those in `only`, when given).
  void flushLanes(const std::optional<std::vector<const DecoderLane*>>& only = std::nullopt);
  // Decodes the pending hands of the given lanes; their results by lane.
  std::map<const DecoderLane*, PulseResult> pulseLanes(const std::vector<std::shared_ptr<DecoderLane>>& chosen);
  // The lane forward: pulses every lane of the list on its rows, round by round of forwards (batched,
  // serial or checked, lane_batching.h), and returns the results in list order. One item is the lane's
  // own pulse and touches none of the lane-forward counters.
  struct LaneWork {
    std::shared_ptr<DecoderLane> lane;
    mx::array rows;  // [1, n, hidden]
    int64_t replace = 0;
  };
  std::vector<PulseResult> pulse(const std::vector<LaneWork>& work);
  // Brings the lane's word timer up to date with its tokens and resident audio.
  void timeWords(DecoderLane& lane, bool finish);
  // Whether the lane's newest believable word ends after `line` seconds; an unbelievable one is recorded.
  bool lineReached(DecoderLane& lane, double line, double maxWordSeconds);
  // The judgement of lineReached on a timed span: believable when no longer than maxWordSeconds and
  // starting no more than 0.25 s before the last believable end; a rejected span is recorded.
  static bool judgeWordSpan(HeadWordTimer& timer, PulseLoop& loop, HeadWordTimer::Times span, double line,
                            double maxWordSeconds);
  // The first text position of lane 0 that may still change.
  int64_t frozenTextEnd() const { return lane0().frozenTextEnd(); }

  DecoderLane& lane0() { return *lanes.front(); }
  const DecoderLane& lane0() const { return *lanes.front(); }
  PulseLoop& pulseLoop() { return lanes.front()->pulseLoop; }
  const PulseLoop& pulseLoop() const { return lanes.front()->pulseLoop; }

  // Audio: the retained samples start at absolute sample pcmBase (a multiple of the hop).
  const std::vector<float>& pcmBuffer() const { return pcmBuffer_; }
  int64_t pcmBase() const { return pcmBase_; }
  // Samples received so far.
  int64_t pcmCount() const { return pcmBase_ + int64_t(pcmBuffer_.size()); }
  // The retained samples of [first, end), both ends clamped into [pcmBase, pcmCount].
  std::vector<float> pcm(int64_t first, int64_t end) const;
  bool finished() const { return finished_; }

  // Mel: raw log10 frames, frame-major, from absolute frame melBase on; the running maximum of every
  // value computed (trimming frames does not lower it).
  const std::vector<float>& melFrames() const { return melFrames_; }
  int64_t melBase() const { return melBase_; }
  // Frames computed so far.
  int64_t melFrameCount() const { return melBase_ + int64_t(melFrames_.size()) / melConfig.nMels; }
  const MelRunningMax& melMax() const { return melMax_; }
  int64_t melPulsed() const { return melPulsed_; }
  // A gate for lane 0 (pulseGate) that lets its decoder keep pace with audio arriving faster than it
  // decodes: while more pulses of audio wait behind the current one, the decode is put off, so one
  // decode takes the rows of several encoder passes (their rows merged into the pending hand); at most
  // `maxDeferred` pulses in a row, and never the final pass. A road that keeps up never defers and
  // decodes as without the gate. One such gate a session.
  std::function<bool(bool final)> behindGate(int64_t maxDeferred);
  // With lane 0 behind such a gate, also leave out the encoder passes whose rows no lane would read:
  // a pass inside the chunk of the pass before it that settles nothing, when the next pass of the same
  // feed lies in the same chunk. That pass re-hands all of its rows (every lane's decode is put off
  // meanwhile), so the rows the lanes get are the same. Only with lane 0 alone and no pause rows; a
  // road that keeps up has no such pass.
  bool skipsSupersededPasses = false;
  // Set before a feed that finish follows at once (the key's release): when that feed brings two
  // pulses or more, the behind gate also puts off the decode of its last pulse, and its passes that
  // settle nothing are left out, since the final pass hands their rows again and decodes them.
  bool finishFollows = false;
  int64_t skippedPasses() const { return skippedPasses_; }

  // What the last finish did, stage by stage: the final encoder pass (chunk rows encoded, rows handed),
  // lane 0's pulse over its rows (prefill rows, one-row steps, head calls, tokens it committed) and lane
  // 0's drain (rounds, tokens), each with its wall seconds; zeros where a stage did not run.
  struct FinishWork {
    int64_t encoderRows = 0, handedRows = 0;
    double encoderSeconds = 0;
    int64_t prefillRows = 0, steps = 0, heads = 0, pulseTokens = 0;
    double pulseSeconds = 0;
    int64_t drainRounds = 0, drainTokens = 0;
    double drainSeconds = 0;
  };
  const FinishWork& lastFinish() const { return lastFinish_; }

  // Encoder progress.
  int64_t settledChunks() const { return settledChunks_; }
  int64_t rowsHandedRewind() const { return rowsHandedRewind_; }
  int64_t encoderPasses() const { return encoderPasses_; }
  const std::optional<mx::array>& lastHandedRows() const { return lastHandedRows_; }
  const std::optional<EncoderKVRing>& frozen() const { return frozen_; }
  double melSeconds() const { return melSeconds_; }
  double encoderSeconds() const { return encoderSeconds_; }
  int64_t rowsPerChunk() const { return (encoderChunkFrames - 1) / 8 + 1; }

  // Settings with rules on when they change.
  const EncoderStreamPolicy& encoderPolicy() const { return encoderPolicy_; }
  // Before the first pulse only; the policy's span must fit the encoder's window and its pulse lie in
  // 1 … encoderChunkFrames. Rebuilds the frozen ring (and the reference store).
  void setEncoderPolicy(const EncoderStreamPolicy& policy);
  mx::Dtype encoderDType() const { return encoderDType_; }
  // Before the first pulse only.
  void setEncoderDType(mx::Dtype dtype);
  bool checkFrozenStore() const { return checkFrozenStore_; }
  // Before the first pulse only: also runs every ring pass against a list store and reports the
  // largest difference in the trace.
  void setCheckFrozenStore(bool on);
  // Ring passes run the front end column by column (FrontendReuse), reusing the columns whose input
  // did not change (on by default; off recomputes them, with the same rows bit for bit). Before the
  // first pulse only.
  bool frontendReuse() const { return encoderFrontend_.reuses(); }
  void setFrontendReuse(bool on);
  const std::optional<double>& historySeconds() const { return historySeconds_; }
  // Before the first sample only, and never in commit mode; absent keeps the whole history.
  void setHistorySeconds(std::optional<double> seconds);
  // Before the first sample only, and never in commit mode: builds the pause-row filter (absent:
  // removes it). Refused (the session unchanged) when the rows are not as wide as the encoder's or no
  // voice-activity tracker can be made.
  std::expected<void, PauseRowsError> setPauseRows(std::optional<PauseRowWeights> weights);
  const std::optional<PauseRowFilter>& pauseFilter() const { return pauseFilter_; }
  struct PauseRowCounts {
    int64_t encoderRows, decoderRows, droppedRows;
    bool operator==(const PauseRowCounts&) const = default;
  };
  // The filter's decided encoder rows, its decoder rows and its dropped rows; absent without a filter.
  std::optional<PauseRowCounts> pauseRowCounts() const;

  const std::shared_ptr<Qwen3Decoder> decoder;
  const std::shared_ptr<Qwen3AudioEncoder> encoder;
  const MelConfig melConfig;
  const std::vector<int32_t> prefixIDs, bridgeIDs, taskPrefixIDs;
  const int64_t encoderChunkFrames;  // 2 · nWindow
  std::vector<std::shared_ptr<DecoderLane>> lanes;

  std::shared_ptr<const EncoderFusion> encoderFusion;  // the service's fused projections, if any
  std::shared_ptr<RewindGoldenRecorder> goldenRecorder;
  EncoderPassObserver onEncoderPass;
  // Lane forward settings and counters.
  LaneBatching laneBatching = LaneBatching::batched;
  int64_t laneForwards = 0;      // batched decoder calls
  int64_t laneForwardLanes = 0;  // lanes in those calls
  std::optional<int64_t> laneBatchRowLimit;  // largest lanes × rows a round runs batched
  int64_t laneForwardsAlone = 0;  // lane forwards the row limit ran alone
  bool laneProfile = false;
  std::vector<LaneRound> laneRounds;
  std::vector<LaneForwardCheck> laneChecks;
  bool commitMode = false;
  int64_t commitPulseFrames = 24;
  int64_t slideChunks = 2;
  std::optional<int64_t> commitLookahead;  // present: sliding pulses holding this many rows back
  bool slideChunkCausal = false;           // sliding pulses: each row sees its own and earlier chunks
  std::optional<EncoderSpanCache> spanCache;  // sliding pulses encode chunk by chunk through it
  // Told after every sliding pulse.
  struct SlidingChunkCapture {
    mx::array hiddens;  // the rows handed [1, n, outputDim], n ≥ 0
    int64_t pulseIndex = 0;
    int64_t frame = 0;  // the frames encoded
    int64_t encoderCutoffSamples = 0;  // the last sample the newest frame's window reaches
    int64_t feedSamplesObserved = 0;
    int64_t handStart = 0, handEnd = 0;
    bool final = false;
  };
  std::function<void(const SlidingChunkCapture&)> onSlidingChunk;
  // Commit mode decodes with lane 0's learned pulse instead of its commit pulse (the caller gives the
  // loop its acousticGate); each learned pulse's tokens, stop text and final flag are told here.
  bool learnedGate = false;
  std::function<void(const std::vector<int32_t>&, const std::string&, bool)> onLearnedPulse;
  const std::optional<std::string>& lastLearnedStop() const { return lastLearnedStop_; }
  // Commit mode's progress.
  int64_t melEncoded() const { return melEncoded_; }
  int64_t rowsHandedTotal() const { return rowsHandedTotal_; }
  int64_t slidingPulseIndex() const { return slidingPulseIndex_; }
  // The session's whole audio in one encoder forward, normalised as the pulses normalise it. Only while
  // no history was trimmed.
  mx::array offlineEncoderRows() const;
  static constexpr int64_t maxDrainPulses = 3;

 private:
  // Frames whose window has wholly arrived.
  int64_t availableMelFrames() const;
  // Whether the rewind pulse ending at frame `end` (in `chunk`, `total` frames available) is left out.
  bool supersededPass(int64_t chunk, int64_t end, int64_t total) const;
  // Whether the behind gate puts off lane 0's decode at the pulse ending at frame `end`.
  bool behindDefers(int64_t end) const;
  bool finalPassFollows() const;
  // The rewind pulse's length in mel frames: the policy's, else one encoder chunk.
  int64_t rewindPulseFrames() const;
  // Computes the frames not yet computed below `upTo` (at most the available ones).
  void computeIncrementalMel(int64_t upTo);
  void finishPulses();
  // Commit mode: the chunk-window or the sliding pulse up to `upTo` frames.
  void runCommitPulses(int64_t upTo, bool final);
  void encodeCommitPulse(int64_t upTo, bool final);
  void encodeSlidingPulse(int64_t upTo, bool final);
  mx::array encodeCached(const SlidingPlan& plan, bool final, EncoderSpanCache& cache);
  void handToCommitLoop(const mx::array& rows, int64_t replace, bool final);
  mx::array noRows() const;
  void encodeRewindPulse(int64_t chunk, int64_t frames, bool final);
  // The earliest row any lane may still take; absent when no lane needs one.
  std::optional<int64_t> laneNeed() const;
  // Lane 0's result, when lane 0 decoded.
  std::optional<PulseResult> handToLanes(int64_t start, const mx::array& rows, bool final);
  // A checked round: the lane's forward again, alone on a copy of its cache, against the batched rows.
  void checkLaneForward(const DecoderLane& lane, const LaneForward& forward, RingKVCache& copy,
                        const mx::array& batched, int64_t lanesInCall, bool prefill);
  void trimHistory(int64_t nextFirstChunk);
  void rebuildReference();
  bool pulsed() const { return encoderPasses_ > 0 || melPulsed_ > 0; }
  double elapsedSince(platform::Clock::Instant start) const;

  platform::Clock& clock_;
  MelFrontend frontend_;
  double melSeconds_ = 0;
  double encoderSeconds_ = 0;
  std::vector<float> pcmBuffer_;
  int64_t pcmBase_ = 0;
  int64_t melBase_ = 0;
  std::optional<double> historySeconds_;
  std::vector<float> melFrames_;
  MelRunningMax melMax_;
  int64_t melPulsed_ = 0;
  EncoderStreamPolicy encoderPolicy_ = EncoderStreamPolicy::rewindBaseline();
  mx::Dtype encoderDType_ = mx::float32;
  std::optional<EncoderKVRing> frozen_;
  bool checkFrozenStore_ = false;
  std::optional<EncoderKVList> frozenReference_;
  FrontendReuse encoderFrontend_;
  std::optional<PauseRowFilter> pauseFilter_;
  int64_t settledChunks_ = 0;
  int64_t rowsHandedRewind_ = 0;
  int64_t lastNewestChunk_ = 0;
  int64_t skippedPasses_ = 0;
  int64_t feedPulses_ = 0;  // the rewind pulses due at the start of the current feed
  bool passLeftOut_ = false;  // the latest rewind pulse was left out (skipsSupersededPasses)
  int64_t behindMaxDeferred_ = 0, behindDecodedAt_ = 0;  // the behind gate's: its limit, lane 0's last decode
  int64_t encoderPasses_ = 0;
  std::optional<mx::array> lastHandedRows_;
  bool finished_ = false;
  int64_t melEncoded_ = 0;
  int64_t commitWindowStart_ = -1;
  int64_t rowsHandedInWindow_ = 0;
  int64_t rowsHandedTotal_ = 0;
  int64_t slidingPulseIndex_ = 0;
  std::optional<std::string> lastLearnedStop_;
  FinishWork lastFinish_;
};

}  // namespace tamsel::engine
