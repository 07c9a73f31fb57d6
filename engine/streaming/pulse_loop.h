#pragma once
// PulseLoop: the text decoder of one decoder lane. Once per encoder pulse its owner hands it the
// encoder rows of the newest audio and how many of them re-encode audio it already holds; the pulse
// writes them into the lane's ring, rewinds the unfrozen text, re-feeds or re-verifies kept tokens and
// decodes new tokens greedily until a stop. Tokens that survive accumulate in committedTokens.
//
// One pulse is a short chain of decoder forwards driven by its owner: beginPulse returns the first
// forward the pulse needs, resumePulse takes each forward's hidden rows back and returns the next, and
// endPulse closes the pulse (pulse() runs the chain alone). Tokens are chosen in decide(), the one place
// that turns logits into choices.
//
// Misuse of the calling order (a pulse begun twice, a resume with nothing outstanding, a reset during a
// pulse, an adapter changed after the scaffold is written) stops the process; stop conditions are results.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "engine/decoder/decoder_adapter.h"
#include "engine/decoder/draft_head.h"
#include "engine/decoder/lane_records.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/ring_kv_cache.h"
#include "engine/offline/lexicon.h"
#include "engine/offline/timing_capture.h"
#include "engine/streaming/asr_language.h"
#include "engine/streaming/commit_vocab.h"
#include "engine/streaming/learned_gate.h"
#include "engine/streaming/logit_biasing.h"
#include "mx/mx.h"

namespace tamsel::engine {

// Why decoding ended. Written as its raw value ("eos", "livePeriod", ...).
enum class PulseStop { eos, livePeriod, repetition, capacity, burst, rate, line, abandoned };
std::string_view rawValue(PulseStop stop);
// Exactly the eight raw values; anything else is none.
std::optional<PulseStop> pulseStopNamed(std::string_view text);

struct PulseResult {
  std::vector<int32_t> tokens;     // the rewound tokens verification confirmed, then the new ones
  std::vector<mx::array> hiddens;  // per token, the hidden row that chose it
  int64_t pulseIndex = 0;
  int64_t audioRowsTotal = 0;
  int64_t rewindDepth = 0;  // unfrozen tokens rewound
  int64_t keptTokens = 0;   // unfrozen tokens kept without re-decoding
  int64_t generatedTokens = 0;
  int64_t textFirstLive = 0;  // this pulse's freeze line; tokens start at textFirstLive + keptTokens
  std::optional<PulseStop> stop;
  std::optional<mx::array> finalHidden;  // the row the next token is predicted from
};

// One round of a drain at finish; its JSON leaves "rateBudget" out when absent.
struct DrainRound {
  int64_t pulseIndex = 0;
  int64_t generatedTokens = 0;
  int64_t maxGeneration = 0;
  int64_t freeTextSlots = 0;
  std::optional<int64_t> rateBudget;
  PulseStop stop = PulseStop::burst;
  std::string json() const;
  bool operator==(const DrainRound&) const = default;
};

class PulseLoop {
 public:
  static constexpr int32_t defaultEndToken = 151643;
  static constexpr int32_t streamingEndToken = 151645;
  static constexpr int32_t headerOpenToken = 11528;
  static constexpr int32_t textMarker = 151704;
  static constexpr int32_t periodToken = 13;
  static constexpr double secondsPerRow = 0.08;
  // Up to this many rows the head's product computes each row as it would that row alone (the dense and
  // the 8-bit streamed products), so rows checked together can hand a row's logits to the decision.
  static constexpr int64_t kSharedHeadRows = 32;
  // ".", "?" and "!".
  static bool isSentenceMark(int32_t token) { return token == 13 || token == 30 || token == 0; }

  struct DraftEvent {
    std::vector<int32_t> guesses;
    int64_t accepted = 0;
    int32_t model = 0;
    bool operator==(const DraftEvent&) const = default;
  };
  struct PulseWork {
    int64_t prefillRows = 0, prefillForwards = 0;
    double prefillSeconds = 0, forwardBuildSeconds = 0, forwardEvalSeconds = 0;
    int64_t decodeTokens = 0;
    double decodeSeconds = 0, decodeWaitSeconds = 0;
    int64_t draftsProposed = 0, draftsAccepted = 0, decodeForwards = 0;
    std::vector<DraftEvent> draftEvents;
    int64_t deferredRows = 0, refreshedRows = 0, rewoundTokens = 0;
    int64_t heads = 0;  // head calls (one over several rows counts once)
    int64_t skippedHeads = 0;  // decisions left out: the pulse's budget was spent, nothing could follow
    // The last token's forward left to the next pulse, which writes the token's row again (writeTail).
    int64_t tailsLeft = 0;
    int64_t tailsWritten = 0;  // the last pulse's tail written first, as it froze before this pulse could
    std::optional<PulseStop> stop;
    int64_t keptTokens = 0;
  };
  // A forward the pulse needs: rows [1, n, hidden] into one ring slot each. prefill: a multi-row prefill
  // or verification forward; otherwise a decoding step.
  struct PendingForward {
    mx::array inputEmbeds;
    std::vector<int64_t> writeSlots;
    bool prefill = false;
  };
  using TokenObserver = std::function<void(int32_t, const mx::array&)>;
  // The two best candidates of one decided row, on the biased logits the decision used.
  struct Decision {
    int64_t index = 0;  // history index the row decides
    int32_t top1 = 0;
    float logit1 = 0;
    int32_t top2 = 0;
    float logit2 = 0;
    bool verify = false;  // a row of a replayed tail's verification
    bool operator==(const Decision&) const = default;
  };

  PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;
  ~PulseLoop();

  // --- Settings (defaults of a new loop; the session builders and the policy override some) ---------
  int64_t rewindDepth = 4;
  int64_t textReplayDepth = 4;
  int64_t maxTokensPerPulse = 45;
  int32_t eosTokenID = defaultEndToken;
  int64_t repetitionGuardWindow = 6;
  bool repetitionGuard = false;
  bool relaxedRepetitionGuard = false;
  std::optional<double> rewindSeconds;
  int64_t lookahead = 0;  // most guesses fed behind a decided token; 0: no drafting
  bool jacobi = false;    // pad guesses to lookahead and reuse the model's further choices as guesses
  std::shared_ptr<DraftHead> draftHead;
  std::vector<int32_t> textDraft;  // a smaller model's transcript; guesses continue the text in it
  int64_t textDraftNgram = 4;
  int64_t textDraftRecent = 16;
  std::shared_ptr<TimingCapture> timingCapture;  // records every prefill and verification forward
  std::optional<int64_t> prefillRowBudget;
  std::optional<double> runawayTokensPerSecond;
  int64_t minimumRewind = 0;
  bool preserveStamps = false;
  bool restartAnchor = false;
  std::optional<double> freezeSeconds;
  int64_t frozenContext = 0;
  bool rewindUnfrozen = false;
  std::function<bool()> stopAtLine;
  std::function<bool()> abandoned;
  int64_t stallRedecodeAfter = 0;
  bool fusePrefill = false;
  int64_t stallRedecodeDepth = 16;
  int64_t stallRedecodeKeep = 4;
  bool adaptiveRewind = false;
  bool adaptiveTextReplay = false;
  bool verifyTail = false;
  bool headerAfterPrefix = false;  // a header may open right after a task prefix
  std::optional<int64_t> audioReplayLookback;
  int64_t drainTextReserve = 0;
  bool profile = false;  // time the pulse's stages (the encoder pass records its front end)
  // Every step as the reference road takes it: the head also on a row whose choice nothing can use (the
  // pulse's token budget spent). Off, those heads are left out; the tokens, rows and logits are the same
  // (the identity tests run both).
  bool exactRoad = false;
  bool stopBeforeLivePeriod = false;
  bool holdLiveMark = false;
  // Commit mode (commit_pulse.cpp).
  float commitMargin = 3.0f;      // a word token is strong from this top-2 margin on
  float commitPunctTop1 = 20.0f;  // a punctuation token is strong from this top-1 logit on
  int64_t commitAgreePulses = 3;  // a weak proposal at one slot in this many pulses with new audio is strong
  int64_t commitAudioLookback = 0;  // audio rows before the new ones written again by the fused prefill
  int64_t commitMaxBurst = 12;
  bool commitRefreshScaffold = true;
  int64_t commitRefreshHead = 0;
  int64_t commitRefreshTail = std::numeric_limits<int64_t>::max();
  int64_t commitSentenceEndPulses = 0;  // 0: a trailing sentence end needs no repeats
  CommitVocab commitVocab;
  std::shared_ptr<const Lexicon> lexicon;  // holds a trailing word that may still grow
  struct GateOutcome {
    int32_t token = 0;
    float margin = 0, top1 = 0;
    bool committed = false, forced = false;
  };
  std::function<void(const GateOutcome&)> onGate;  // every proposal's outcome, in order
  // Learned pulse (learned_pulse.cpp).
  std::shared_ptr<const LearnedGate> acousticGate;  // none: the gate is off
  std::map<std::string, mx::array> outputAdapter;   // "output_A" [hidden, rank] and "output_B" [rank, vocab]
  std::optional<int64_t> learnedMaxBurst;           // none: commitMaxBurst
  int32_t waitTokenID = 151935;
  bool stopPeriodControl = false;  // hold a lone full stop until the next token shows no end follows it
  // Diagnostics only: receives every decided row's two best candidates (reads them back from the device).
  std::function<void(const std::vector<Decision>&)> decisionTrace;

  // Correction adapter of every forward; fixed once the scaffold is written.
  const std::shared_ptr<const DecoderAdapter>& adapter() const { return adapter_; }
  void setAdapter(std::shared_ptr<const DecoderAdapter> adapter);
  // The biases of every decision (single header, script bias, header names, logit bias).
  LogitBiasing biasing;
  // Tokens allowed right after a header-opening token; assigning drops the dense mask.
  const std::vector<int32_t>& headerNames() const { return biasing.headerNames(); }
  void setHeaderNames(std::vector<int32_t> names) { biasing.setHeaderNames(std::move(names)); }
  // Added to the logits of the listed tokens; assigning drops the dense bias.
  const LogitBias& scriptBias() const { return biasing.scriptBias(); }
  void setScriptBias(LogitBias bias) { biasing.setScriptBias(std::move(bias)); }
  const LogitBias& logitBias() const { return biasing.logitBias(); }
  void setLogitBias(LogitBias bias) { biasing.setLogitBias(std::move(bias)); }

  // --- Scaffold ------------------------------------------------------------------------------------
  // Writes prefix rows [1, prefixSlots, hidden], the bridge and the task prefix into their slots.
  void initializeScaffold(const mx::array& prefix, std::vector<int32_t> bridgeIDs, std::vector<int32_t> taskPrefixIDs,
                          Qwen3Decoder& decoder, RingKVCache& cache);
  // Takes over a ring whose scaffold rows are already written.
  void adoptScaffold(std::vector<int32_t> bridgeIDs, std::vector<int32_t> taskPrefixIDs, RingKVCache& cache);
  // The state of a fresh session, settings kept; the scaffold must be written or adopted again.
  void reset();

  // --- One pulse -----------------------------------------------------------------------------------
  // audioHiddens [1, rows, hidden]; its first replaceRows rows replace rows already taken in.
  PulseResult pulse(const mx::array& audioHiddens, int64_t replaceRows, std::shared_ptr<Qwen3Decoder> decoder,
                    std::shared_ptr<RingKVCache> cache, TokenObserver onToken = nullptr);
  std::optional<PendingForward> beginPulse(const mx::array& audioHiddens, int64_t replaceRows,
                                           std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<RingKVCache> cache,
                                           TokenObserver onToken = nullptr);
  // Runs one pending forward of the pulse in flight alone.
  mx::array run(const PendingForward& forward);
  LaneForward laneForward(const PendingForward& forward) const;
  // The hidden rows of the last forward (and, for a step, its logits when already computed).
  std::optional<PendingForward> resumePulse(const mx::array& hidden, const std::optional<mx::array>& logits = std::nullopt);
  PulseResult endPulse();
  bool pulseInFlight() const { return inflight_ != nullptr; }

  // After the last audio: up to maxDrainPulses short rounds, each re-seeded from the committed text in
  // the ring and decoding greedily until the end token, every token committed at once. One result and one
  // DrainRound per round; the drain ends at the first round that commits nothing. Off the exact road, a
  // first round whose decision the last pulse made already is left out: that pulse ended at the end token
  // over the same text window of the same ring, with nothing changed since, so the round's forward (the
  // scaffold and seed rows again, each the same bits as the pulse wrote them) and its head would end it
  // there too (drainsLeftOut counts them).
  std::vector<PulseResult> drain(Qwen3Decoder& decoder, RingKVCache& cache, int64_t maxDrainPulses,
                                 const TokenObserver& onToken = nullptr);

  // --- Commit mode -------------------------------------------------------------------------------
  struct Proposal {
    int32_t token = 0;
    mx::array hidden;  // the state whose logits proposed it
    float margin = 0, top1 = 0;
    bool isPunct = false, isWordStart = false, strong = false;
  };
  struct FusedPrefill {
    mx::array seedHidden;  // [1, 1, hidden]: the forward's last row
    int64_t tfl = 0, liveCount = 0, queryLen = 0;
  };
  struct CommitStats {
    int64_t holds = 0, forced = 0, lexiconHolds = 0, agreed = 0, sentenceEnds = 0;
    std::vector<int64_t> delays;  // per committed proposal: pulses between its first proposal and its commit
    struct Shape {
      int64_t query = 0, generated = 0;
      bool operator==(const Shape&) const = default;
    };
    std::vector<Shape> pulseShapes;
    double gateSeconds = 0;
    int64_t periodStops = 0;  // full stops the learned pulse took back
  };
  // One forward writes this pulse's audio rows (replaceRows of them replacing the newest live ones, plus
  // commitAudioLookback older ones), the scaffold and the live text's refreshed head and tail.
  FusedPrefill fusedPrefill(const mx::array& audioHiddens, int64_t replaceRows, Qwen3Decoder& decoder,
                            RingKVCache& cache);
  // Proposes up to commitMaxBurst tokens and commits the settled ones: never the last word start (its
  // word may continue), nor, before a weak one, a word the lexicon can still extend; a final pulse
  // commits every proposal. Committed tokens are never taken back.
  PulseResult commitPulse(const mx::array& audioHiddens, int64_t replaceRows, bool final, Qwen3Decoder& decoder,
                          RingKVCache& cache, const TokenObserver& onToken = nullptr);
  // Emits tokens straight into the committed text while the learned gate says speak (the gate is not
  // asked on a final pulse, which never waits). The second value says why it stopped: "native_stop",
  // "wait", "period_stop", "capacity" or "burst_limit".
  std::pair<PulseResult, std::string> learnedPulse(const mx::array& audioHiddens, int64_t replaceRows, bool final,
                                                   Qwen3Decoder& decoder, RingKVCache& cache,
                                                   const TokenObserver& onToken = nullptr);
  // The normalised text of the last word of the tokens.
  std::string trailingWord(std::span<const int32_t> tokens) const;
  const CommitStats& commitStats() const { return commit_.stats; }

  // --- Text ----------------------------------------------------------------------------------------
  // First committed index whose text row is still resident.
  int64_t textFirstLive(const RingKVCache& cache) const;
  std::vector<int32_t> finalizedText(const RingKVCache& cache) const;
  std::vector<int32_t> liveText(const RingKVCache& cache) const;
  int64_t frozenEnd() const { return std::max(freezeEnd_, commitEnd_); }
  // The owner has taken the text below n; it is never rewound.
  void commit(int64_t through);
  // Writes the keys and values of the last pulse's last token where that pulse left them out (its budget
  // was spent, and a next pulse writes the token again while it is live). Any other use of the ring after
  // a pulse comes after this; the loop's own entry points call it, and a pulse that finds the token frozen.
  void writeTail();
  // A trailing sentence mark held live by holdLiveMark.
  std::optional<int64_t> heldMarkIndex() const;
  const std::optional<mx::array>& residentEncoderRows() const { return liveAudioHiddens_; }
  // The draft tokens that continue the committed text (the latest occurrence of its longest suffix), or none.
  std::vector<int32_t> textDraftGuesses() const;
  int64_t pendingDraftTokens() const { return textDraft.empty() ? 0 : int64_t(textDraftGuesses().size()); }
  // Tokens the runaway rate still allows; none without a rate.
  std::optional<int64_t> runawayBudget() const;
  // The strict detector: one token three times, or two alternating twice.
  static bool detectRepetition(std::span<const int32_t> tokens);
  // The relaxed detector: a period of one four times, of two or three three times.
  static bool detectLoop(std::span<const int32_t> tokens);

  // --- State read by owners ------------------------------------------------------------------------
  const std::vector<int32_t>& committedTokens() const { return committedTokens_; }
  const std::vector<int64_t>& tokenPulseStamps() const { return tokenPulseStamps_; }
  const std::vector<int64_t>& pulseAudioEnd() const { return pulseAudioEnd_; }
  const std::optional<mx::array>& liveAudioHiddens() const { return liveAudioHiddens_; }
  const std::vector<int32_t>& bridgeTokens() const { return bridgeTokens_; }
  const std::vector<int32_t>& taskPrefixTokens() const { return taskPrefixTokens_; }
  const std::vector<int64_t>& restartStarts() const { return restartStarts_; }
  const std::vector<int64_t>& headerOpenings() const { return headerOpenings_; }
  int64_t totalAudioRows() const { return totalAudioRows_; }
  int64_t pulseIndex() const { return pulseIndex_; }
  int64_t lastGen() const { return lastGen_; }
  int64_t freezeEnd() const { return freezeEnd_; }
  int64_t commitEnd() const { return commitEnd_; }
  int64_t textWriteHigh() const { return textWriteHigh_; }
  int64_t confirmedTokens() const { return confirmedTokens_; }
  int64_t confirmedAudioRows() const { return confirmedAudioRows_; }
  const std::vector<int64_t>& recentTextRows() const { return recentTextRows_; }
  bool ringWritten() const { return ringWritten_; }
  const PulseWork& lastPulseWork() const { return lastPulseWork_; }
  const std::vector<DrainRound>& lastDrainRounds() const { return lastDrainRounds_; }
  // Counters.
  int64_t pulsesEnded() const { return pulsesEnded_; }
  int64_t runawayStops() const { return runawayStops_; }
  int64_t contextSeeds() const { return contextSeeds_; }
  int64_t bareRestarts() const { return bareRestarts_; }
  int64_t anchoredRestarts() const { return anchoredRestarts_; }
  int64_t verifiedTokens() const { return verifiedTokens_; }
  // Rewound tokens that the pulse which rewound them wrote otherwise: another token in their place, or none.
  int64_t revisedTokens() const { return revisedTokens_; }
  int64_t livePeriodStops() const { return livePeriodStops_; }
  int64_t stallRedecodes() const { return stallRedecodes_; }
  int64_t drainsLeftOut() const { return drainsLeftOut_; }
  int64_t noProgressPulses() const { return noProgressPulses_; }
  const std::vector<double>& pulseSeconds() const { return pulseSeconds_; }
  double audioPrefillSeconds() const { return audioPrefillSeconds_; }
  double scaffoldSeconds() const { return scaffoldSeconds_; }
  double replaySeconds() const { return replaySeconds_; }
  double decodeSeconds() const { return decodeSeconds_; }
  // Word-timing stops the session judged unbelievable (written by the session's line check).
  int64_t unbelievableStops = 0;

 private:
  struct Inflight;
  struct Deferred {
    int64_t start;  // absolute audio row of rows' first row
    mx::array rows;
  };

  // Steps of a pulse (the pulse record is inflight_).
  std::optional<mx::array> prefill(const mx::array& rows, std::vector<int64_t> slots, std::vector<TimingRow> timing,
                                   std::vector<std::optional<int32_t>> tokens);
  mx::array timedPrefill(const mx::array& input, const std::vector<int64_t>& slots);
  void writePending(int64_t textRows);
  int64_t freezeLine(int64_t evict);
  int64_t holdBackMark(int64_t index, int64_t evict) const;
  int64_t recentTokens(double seconds, int64_t live) const;
  int64_t chooseRewind(int64_t live, int64_t frozen, int64_t committed);
  int64_t chooseReplay() const;
  void noteDecodeStart(int64_t visibleText);
  // Joins the queued prefill pieces into one forward and waits for it as a seed or verify forward.
  PendingForward flush(bool verify, int64_t rows);
  std::optional<PendingForward> afterVerify(const std::optional<mx::array>& hidden);
  // Whether the next decision can be left out (the budget is spent and no trace wants it); counts it.
  bool decidesNothing();
  std::optional<PendingForward> startDecode();
  std::optional<PendingForward> nextStep();
  std::optional<PendingForward> absorbStep(const mx::array& hidden, const std::vector<int32_t>& rows,
                                           const std::optional<mx::array>& logits);
  // The logits with every bias added; row r decides committed index deciding + r.
  mx::array biased(const mx::array& logits, int64_t deciding, std::span<const int32_t> ahead = {}) {
    return biasing(logits, {committedTokens_, deciding, ahead, headerOpenings_, taskPrefixTokens_});
  }
  // The greedy choice of every row of logits [1, rows, vocab].
  static std::vector<int32_t> argmaxRows(const mx::array& logits);
  // The choices of hidden rows [1, rows, H] from their logits (row r decides index first + r), with the
  // draft head's guesses per row.
  struct Choices {
    std::vector<int32_t> choices;
    std::optional<std::vector<std::vector<int32_t>>> drafts;
  };
  Choices decide(const mx::array& hidden, const mx::array& logits, int64_t first);
  // The decision trace of rows of biased logits; nothing without a trace.
  void traceTop2(const mx::array& logits, int64_t first, bool verify) const;
  // The "decision" line of the numerics dump; nothing while the dump is off.
  void dumpDecision(const mx::array& hidden, const mx::array& logits, int64_t first);
  std::optional<PulseStop> stopFor(int32_t token);
  int64_t commitToken(int32_t token, const mx::array& producer);
  mx::array embed(const std::vector<int32_t>& ids) const;
  int64_t textSlot(int64_t position) const;
  int64_t audioSlot(int64_t row) const;

  // Whether the unwritten tail stays live through the coming pulse's freeze line, with fresh new audio
  // rows: then that pulse writes its row again (replayed, checked or dropped) and its own forward can go.
  bool tailStaysLive(const RingKVCache& ring, int64_t fresh) const;
  void forwardTail();  // writeTail's forward, also inside a pulse's begin

  std::shared_ptr<const DecoderAdapter> adapter_;
  // A pulse's last token whose forward (only its keys and values: no decision could follow) was left out.
  struct UnwrittenTail {
    std::shared_ptr<Qwen3Decoder> decoder;
    std::shared_ptr<RingKVCache> cache;
    int32_t token = 0;
    int64_t slot = 0, index = 0;
  };
  std::optional<UnwrittenTail> unwrittenTail_;
  // The last pulse's end-token decision while nothing has changed the lane since: the ring it read, the
  // committed tokens it followed and the text window it saw.
  struct EndDecision {
    const RingKVCache* cache = nullptr;
    int64_t committed = 0, textFirstLive = 0, textCount = 0;
  };
  std::optional<EndDecision> endDecision_;
  int64_t drainsLeftOut_ = 0;

  std::vector<DrainRound> lastDrainRounds_;
  int64_t runawayStops_ = 0, contextSeeds_ = 0, bareRestarts_ = 0, stallRedecodes_ = 0, verifiedTokens_ = 0,
          revisedTokens_ = 0;
  int64_t livePeriodStops_ = 0, anchoredRestarts_ = 0;
  std::vector<int64_t> restartStarts_;
  double audioPrefillSeconds_ = 0, scaffoldSeconds_ = 0, replaySeconds_ = 0, decodeSeconds_ = 0;
  std::vector<double> pulseSeconds_;
  PulseWork lastPulseWork_;
  int64_t pulsesEnded_ = 0;

  std::vector<int64_t> pulseAudioEnd_;
  std::vector<Deferred> pendingAudio_;
  std::vector<int64_t> recentTextRows_{6};
  int64_t confirmedTokens_ = 0, confirmedAudioRows_ = 0;
  int64_t freezeEnd_ = 0, commitEnd_ = 0;
  int64_t textWriteHigh_ = -1;
  int64_t noProgressPulses_ = 0;
  bool stallRedecodeFired_ = false;
  bool ringWritten_ = false;
  std::vector<int64_t> headerOpenings_;
  std::vector<int32_t> committedTokens_;
  std::vector<int64_t> tokenPulseStamps_;
  int64_t totalAudioRows_ = 0;
  std::optional<mx::array> liveAudioHiddens_;
  std::vector<int32_t> bridgeTokens_, taskPrefixTokens_;
  int64_t pulseIndex_ = 0;
  int64_t lastGen_ = 0;
  std::unique_ptr<Inflight> inflight_;
  // What commit mode keeps between pulses: per text slot of a pending proposal, its token with the
  // pulses that agreed on it and the pulse it was first proposed in; the trailing sentence-end run seen.
  struct SlotToken {
    int32_t token = 0;
    int64_t count = 0;
  };
  struct SlotPulse {
    int32_t token = 0;
    int64_t pulse = 0;
  };
  struct SentenceEndRun {
    int64_t slot = 0;
    std::vector<int32_t> tokens;
    int64_t count = 0;
  };
  struct CommitState {
    std::map<int64_t, SlotToken> slotAgree;
    std::map<int64_t, SlotPulse> slotFirstSeen;
    std::optional<SentenceEndRun> sentenceEndSeen;
    CommitStats stats;
  } commit_;
};

}  // namespace tamsel::engine
