#pragma once
// InferenceService: the front door of the streaming recogniser. It holds one loaded speech model (audio
// encoder, text decoder, the vocabulary's token bytes, the pronunciation lexicon, optional heads) and a
// table of recognition sessions. A caller creates a session, appends 16, 24 or 48 kHz audio (float or
// 16-bit), reads the snapshot every append returns, finishes, resets and removes it. Every operation runs
// to completion on the caller's thread: a service is driven from one thread or serial executor at a time
// and has no lock of its own.
//
// Construction (service_construction.cpp) loads the towers from a pack folder or the base model in the
// local model cache, or takes given towers, and writes one two-line load report to stderr. Session
// creation (session_creation.cpp) builds the prompt (prompt_prefixes.cpp), sizes the ring and creates the
// streaming session; the policies, languages and setup it is given come from stored settings, so a
// policy that does not fit the encoder window or the ring is refused before anything is entered.
//
// Every append passes the voice schedule (voice_schedule.h) before it reaches the streaming session,
// whose rewind pulses encode it and whose lanes decode it; every lane's text is re-rendered after each
// feed (lane_operations.cpp holds the lanes and the snapshots). primer_prefix.cpp turns primers into
// prefix rows with the primer cache (history rows, their prefix and the scaffold built from it).
// `init(sharing:)` over an offline recogniser waits for that recogniser.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/decoder/decoder_adapter.h"
#include "engine/decoder/draft_head.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/encoder_stream/encoder_fusion.h"
#include "engine/encoder_stream/encoder_stream_policy.h"
#include "engine/model/decoder_quantization.h"
#include "engine/model/model_loading.h"
#include "engine/offline/lexicon.h"
#include "engine/offline/offline_asr.h"
#include "engine/offline/service_towers.h"
#include "engine/pack_format/mod_base.h"
#include "engine/pack_format/pack_error.h"
#include "engine/pack_format/pack_identity.h"
#include "engine/timing/timing_head.h"
#include "engine/tokenizer/byte_level_bpe.h"
#include "engine/vad/streaming_drafter.h"
#include "engine/streaming/asr_language.h"
#include "engine/streaming/commit_vocab.h"
#include "engine/streaming/context_row_generator.h"
#include "engine/offline/inference_error.h"
#include "engine/offline/known_text_scorer.h"
#include "engine/streaming/live_primer.h"
#include "engine/streaming/pause_rows.h"
#include "engine/streaming/primer_cache.h"
#include "engine/streaming/rewind_decode_policy.h"
#include "engine/streaming/session_state.h"
#include "engine/streaming/transcript_snapshot.h"
#include "engine/streaming/weight_fingerprints.h"
#include "mx/mx.h"
#include "platform/base/check.h"
#include "platform/os/clock.h"
#include "platform/os/uuid.h"

namespace tamsel::engine {

// A construction failure: the service's own error, or that of a step it relies on, passed on unchanged.
using ServiceLoadError =
    std::variant<InferenceError, PackError, ModelLoadError, LexiconError, DraftHeadError, TensorLoadError>;
std::string description(const ServiceLoadError& error);

// A session setup that the service refuses before entering anything: an encoder policy wider than the
// encoder's window, a decode policy whose text region does not fit the ring, a commit-mode setup outside
// its limits, or no voice-activity frame scorer. The text names the refused value.
struct SessionSetupError {
  std::string message;
  const std::string& description() const { return message; }
};
// A creation failure: the service's own, a prompt builder's, the adapter's fit check, the mod fence's
// refusal (ModBaseError::refused) or a refused setup.
using SessionCreationError =
    std::variant<InferenceError, TokenizerError, MediaCaptionError, ModBaseError, SessionSetupError>;
std::string description(const SessionCreationError& error);
// A setup refused with `message`, as a creation failure.
std::unexpected<SessionCreationError> refuseSetup(std::string message);

class InferenceService {
 public:
  static constexpr int64_t maxUtteranceSeconds = 1800;
  static constexpr std::array<int64_t, 3> supportedSampleRates{16000, 24000, 48000};
  static constexpr std::string_view modelID = "Qwen3-ASR-1.7B";
  // The checkpoint road's default repository (LoadOptions::checkpointRepository).
  static constexpr std::string_view baseModelRepo = qwen3ASR_0_6BRepository;
  static constexpr int64_t ringPositionLimit = 16384;

  // The commit-mode configuration; present only for services whose sessions run in commit mode.
  struct CommitConfig {
    int64_t pulseMs = 240;
    float margin = 6.0f;
    float punctTop1 = 6.0f;
    int64_t agreePulses = 3;
    std::optional<int64_t> lookahead;
    int64_t slideChunks = 2;
    bool operator==(const CommitConfig&) const = default;
  };

  // What the loading constructor is asked for (its arguments in order).
  struct LoadOptions {
    std::optional<CommitConfig> commit{};
    DecoderQuantization decoderQuant = DecoderQuantization::shipping;
    std::optional<mx::Dtype> modelDType{};
    std::optional<DecoderQuantization::Format> encoderQuant{};
    std::optional<std::filesystem::path> decoderWeights{};
    bool fuseProjections = true;
    bool fuseEncoder = true;
    std::optional<std::filesystem::path> pack{};  // none: the base model from the model cache
    std::string checkpointRepository{baseModelRepo};  // the base model's repository in the model cache
    std::string timingHeadFile = "timing-head.safetensors";
    bool loadCompanions = true;
  };

  // The designated constructor's arguments: towers, the vocabulary file, when loading began (for the
  // report), the commit configuration, the quantizations and the fusion switches.
  struct Towers {
    std::shared_ptr<Qwen3Decoder> decoder{};
    std::shared_ptr<Qwen3AudioEncoder> encoder{};
  };
  struct DesignatedOptions {
    std::filesystem::path vocab{};
    std::optional<platform::Clock::Instant> start{};  // none: now
    std::optional<CommitConfig> commit{};
    DecoderQuantization decoderQuant = DecoderQuantization::shipping;
    std::optional<DecoderQuantization::Format> encoderQuant{};
    bool fuseProjections = false;
    bool fuseEncoder = false;
    // Where the lexicon is looked for; none: the engine's resources, then Debian's copy.
    std::optional<std::vector<std::filesystem::path>> lexiconCandidates{};
  };

  // The clock times the load for the report (and, later, the feeds); it must outlive the service.
  // A pack folder (MLXPack::load, the draft head, the companions) or the base model of the model cache.
  static std::expected<std::unique_ptr<InferenceService>, ServiceLoadError> load(const LoadOptions& options,
                                                                                platform::Clock& clock);
  // Over towers already built.
  static std::expected<std::unique_ptr<InferenceService>, ServiceLoadError> make(Towers towers,
                                                                                const DesignatedOptions& options,
                                                                                platform::Clock& clock);
  // Over another service's towers (and clock): its draft head, drafter, look-ahead and number formats;
  // its own sessions, caches and settings.
  static std::expected<std::unique_ptr<InferenceService>, ServiceLoadError> sharing(const InferenceService& source);
  // Over an offline recogniser's towers: its timing head, draft head and drafter. A recogniser without a
  // decoder quantization (towers not from a pack) is InferenceError::decoderWeightsMismatch.
  static std::expected<std::unique_ptr<InferenceService>, ServiceLoadError> sharing(const OfflineASR& asr,
                                                                                   platform::Clock& clock);
  // What an offline recogniser built over this service's towers reads (OfflineASR::sharing).
  ServiceTowers sharedTowers() const;

  // Known-text scoring over this service's model (known_text_scoring.cpp): a scorer over its decoder,
  // encoder, token bytes and encoder type with the aligner's tokenizer, loading nothing; and one scoring
  // with the default options (no-audio prior and alignment on), giving the words. Callers hold the
  // service's model as for any other operation.
  std::shared_ptr<KnownTextScorer> knownTextScorer(std::shared_ptr<ForcedAligner> aligner) const;
  std::expected<std::vector<WordScore>, KnownTextFailure> scoreExpected(std::span<const float> audio, int64_t sampleRate,
                                                                        std::string_view text, ASRLanguage language,
                                                                        std::shared_ptr<ForcedAligner> aligner) const;

  // The decoder-weights check of the model-cache path: the file's "bits", "group_size" and "mode" metadata
  // must equal each of the quantization's three formats (so only a uniform quantization fits); then its
  // arrays replace the decoder's by name, refusing unknown names and shape changes.
  static std::expected<void, ServiceLoadError> overlayDecoderWeights(Qwen3Decoder& decoder,
                                                                     const DecoderQuantization& quant,
                                                                     const std::filesystem::path& file);

  InferenceService(const InferenceService&) = delete;
  InferenceService& operator=(const InferenceService&) = delete;

  // --- Sessions -------------------------------------------------------------------------------------
  // Everything createPrimedSession takes, in its order.
  struct PrimedSessionOptions {
    std::optional<EncoderStreamPolicy> encoderPolicy{};  // none: rewindEncoderPolicy
    std::optional<RewindDecodePolicy> decodePolicy{};    // none: rewindDecodePolicy
    std::optional<ASRLanguage> language{};               // none: the model detects it
    std::optional<LivePrimer> primer{};
    std::shared_ptr<const DecoderAdapter> adapter{};
    int64_t sourceStart = 0;                // source position (16 kHz) of the first appended sample
    std::optional<int64_t> audioSlots{};      // none: 104
    std::optional<double> historySeconds{};   // none: keep the whole history (and cap the duration)
    HistoryLayout historyLayout = HistoryLayout::english;
    std::optional<std::string> header{};      // a fixed header text
    std::vector<ASRLanguage> headerLanguages{};
    std::optional<LeftContext> leftContext{};
    std::optional<std::string> contextText{};
  };
  std::expected<platform::Uuid, SessionCreationError> createSession(std::optional<EncoderStreamPolicy> encoderPolicy,
                                                                    std::optional<RewindDecodePolicy> decodePolicy,
                                                                    std::optional<ASRLanguage> language);
  std::expected<platform::Uuid, SessionCreationError> createPrimedSession(const PrimedSessionOptions& options);

  // Refusals happen before anything changes: unknown session, finished session, unsupported rate (also
  // for an empty append), changed rate, the 1800 s cap without a history window.
  std::expected<TranscriptSnapshot, InferenceError> append(const platform::Uuid& session, std::span<const float> samples,
                                                           int64_t sampleRate);
  // An odd byte count is refused before the session is looked up.
  std::expected<TranscriptSnapshot, InferenceError> appendPCM16(const platform::Uuid& session,
                                                                std::span<const uint8_t> pcm16, int64_t sampleRate);
  // A second finish returns the same snapshot.
  std::expected<TranscriptSnapshot, InferenceError> finish(const platform::Uuid& session);
  void reset(const platform::Uuid& session);
  void remove(const platform::Uuid& session);
  std::expected<TranscriptSnapshot, InferenceError> snapshot(const platform::Uuid& session, int64_t lane) const;
  void limitLanguages(const platform::Uuid& session, int64_t lane, std::span<const ASRLanguage> languages);
  std::vector<int32_t> rawTokens(const platform::Uuid& session, int64_t lane) const;
  std::optional<VoiceTrace> voiceTrace(const platform::Uuid& session) const;
  std::shared_ptr<StreamingSession> streamingSession(const platform::Uuid& session) const;
  // --- Lanes ------------------------------------------------------------------------------------------
  // Another decoder over the session's encoder rows, with its own language header (none: the model writes
  // it), primer (none, a turn, turns or vocabulary), adapter and decode policy (none: rewindDecodePolicy).
  // It receives every row handed from now on. Its id counts from 1 and is never reused in the session.
  std::expected<int64_t, SessionCreationError> addLane(const platform::Uuid& session, std::optional<ASRLanguage> language,
                                                       const std::optional<LivePrimer>& primer,
                                                       std::shared_ptr<const DecoderAdapter> adapter,
                                                       std::optional<RewindDecodePolicy> decodePolicy);
  // Lane 0 and unknown ids: nothing.
  void removeLane(const platform::Uuid& session, int64_t lane);
  // Decodes now the given lanes (none: every lane) that hold handed rows, then syncs every lane's text.
  std::expected<void, InferenceError> pulse(const platform::Uuid& session,
                                            const std::optional<std::vector<int64_t>>& lanes = std::nullopt);
  std::vector<int32_t> committedTokens(const platform::Uuid& session, int64_t lane) const;
  // The lane's tokens below `through` are never rewound again.
  void commit(const platform::Uuid& session, int64_t lane, int64_t through);
  std::shared_ptr<DecoderLane> decoderLane(const platform::Uuid& session, int64_t lane) const;
  void setLogitBias(const platform::Uuid& session, int64_t lane, LogitBias bias);
  void setHoldFirstEstimate(const platform::Uuid& session, int64_t lane, bool hold);
  // Stops the lane's pulses once its newest believable word ends after `line` seconds; none removes it.
  void setStopLine(const platform::Uuid& session, int64_t lane, std::optional<double> line);
  // How the session's lanes share their forwards (lane_batching.h); unknown session: nothing.
  void setLaneBatching(const platform::Uuid& session, LaneBatching mode);
  void setLaneBatchRowLimit(const platform::Uuid& session, std::optional<int64_t> limit);
  // Audio and text of lane 0's transcript tokens [first, end) (counted from the transcript body): from the
  // end of the pulse before the first token's, less `leadSeconds`, to the end of the last token's pulse;
  // none for an empty or unknown range or no audio between.
  struct SpeechPair {
    std::vector<float> audio;
    std::string text;
  };
  std::optional<SpeechPair> speechPair(const platform::Uuid& session, int64_t first, int64_t end, double leadSeconds) const;
  // 16 kHz audio from the pulse before lane 0's transcript token `token`, less `leadSeconds`, to the newest
  // audio; empty for an unknown session or token.
  std::vector<float> audioSince(const platform::Uuid& session, int64_t token, double leadSeconds) const;
  // The lane's last synced tokens after its language header.
  std::vector<int32_t> transcriptTokens(const platform::Uuid& session, int64_t lane) const;

  // The session table (callers drop sessions by deleting entries).
  std::map<platform::Uuid, std::unique_ptr<SessionState>>& sessions() { return sessions_; }
  // Text tokens as their bytes, every other token by its name ("<|im_start|>", "<|999999|>").
  std::string visibleText(std::span<const int32_t> tokens) const;

  // --- Prompts ----------------------------------------------------------------------------------------
  static constexpr std::array<int32_t, 4> streamingPrefixIDs{151644, 872, 198, 151669};
  static constexpr std::array<int32_t, 6> bridgeIDs{151670, 151645, 198, 151644, 77091, 198};
  // "language English" and the transcript marker.
  static constexpr std::array<int32_t, 3> englishHeaderIDs{ASRLanguage::headerWordToken, 6364,
                                                           ASRLanguage::transcriptMarkerToken};

  // Byte-level BPE of the text with the service's tokenizer ("merges.txt" or "tokenizer.json" beside the
  // vocabulary, else the base model in the model cache; loaded on first use, retried after a failure).
  std::expected<std::vector<int32_t>, SessionCreationError> encodeText(std::string_view text);
  std::expected<std::vector<int32_t>, SessionCreationError> taskPrefix(std::optional<ASRLanguage> language,
                                                                       const std::optional<LivePrimer>& primer,
                                                                       HistoryLayout historyLayout,
                                                                       std::span<const ASRLanguage> headerLanguages);
  std::expected<std::string, SessionCreationError> taskPrefixText(HistoryLayout historyLayout,
                                                                  std::span<const ASRLanguage> headerLanguages);
  // The prefix rows of a primer ahead of the live audio, or none.
  std::expected<std::optional<mx::array>, SessionCreationError> primerPrefix(const std::optional<LivePrimer>& primer,
                                                                            std::span<const int32_t> taskPrefixIDs,
                                                                            bool splitTurns);
  // The streaming prefix's embedding followed by the rows [1, r, hidden].
  mx::array historyPrefix(const mx::array& rows) const;
  // The history as a complete earlier exchange, then the live user turn's opening.
  std::expected<mx::array, SessionCreationError> historyTurnPrefix(const mx::array& rows, std::string_view text);
  // Primer turns of audio and text, each with the live task prefix, then the streaming prefix.
  std::expected<mx::array, SessionCreationError> turnPrefix(std::span<const LivePrimerTurn> turns,
                                                            std::span<const int32_t> taskPrefixIDs);
  // A context section embedded with the adapter's section rows.
  std::expected<mx::array, SessionCreationError> sectionPrefix(const DecoderAdapter& adapter, std::string_view contextText);
  // Every word as a finished exchange with empty audio, then the system opener.
  static std::vector<int32_t> vocabularyHistoryIDs(std::span<const std::vector<int32_t>> words);
  struct HeaderReading {
    int64_t bodyToken = 0;
    int64_t bodyByte = 0;
    std::optional<std::string> language;
    bool operator==(const HeaderReading&) const = default;
  };
  // Where a lane's transcript body starts and which language its header names.
  HeaderReading header(const LaneText& lane) const;
  // Logit bias against the scripts none of the languages writes, cached by script set.
  const LogitBias& scriptBias(std::span<const ASRLanguage> allowing);
  // The text of one token's bytes, invalid sequences replaced.
  std::string text(std::span<const int32_t> tokens) const;

  // --- Service-wide -----------------------------------------------------------------------------------
  static size_t cacheLimitBytes();
  // Stores max(bytes, 0), sets the array layer's cache limit and trims the cache when it holds more.
  static void setCacheLimit(int64_t bytes);
  struct Memory {
    size_t active = 0, cache = 0, peak = 0;
  };
  static Memory memory();
  // Empties the buffer cache, then reports the figures.
  static Memory releaseCache();

  // Writes the towers as a pack folder.
  std::expected<void, PackError> exportPack(const std::filesystem::path& dir,
                                            const std::optional<std::filesystem::path>& draftHead,
                                            const std::unordered_map<std::string, std::string>& metadata) const;
  mx::nn::ParameterList decoderParameters() const { return decoder->flattened_parameters(); }
  // Every weight array of the decoder and the encoder ("decoder." and "encoder." before their dotted
  // keys) with weightHash of its bytes, sorted by path (weight_fingerprints.h).
  std::vector<WeightFingerprint> weightFingerprints() const;
  // Replays one golden decoder capture without and then with a layer trace (both bit for bit) and saves
  // the trace at `output` with the capture's input, slots, map, live slots and mask; answers the number
  // of arrays saved. Needs the compiled MLPs, never replaces an existing file, and may only run while no
  // session is open and no golden recorder or decoder trace is installed (golden_decoder_trace.cpp).
  std::expected<int64_t, RewindDecoderTraceError> traceGoldenDecoderVector(const std::filesystem::path& capture,
                                                                           const std::filesystem::path& output);
  int64_t decoderHiddenSize() const { return decoder->config.hiddenSize; }
  void disableCompiledMLP() { decoder->disableCompiledMLP(); }
  std::pair<const void*, const void*> towerObjects() const { return {decoder.get(), encoder.get()}; }
  bool fusedRingAttention() const { return decoder->fusedRingAttention; }
  void setFusedRingAttention(bool on) { decoder->fusedRingAttention = on; }
  bool fusedResidualNorm() const { return decoder->fusedResidualNorm; }
  void setFusedResidualNorm(bool on) { decoder->fusedResidualNorm = on; }
  const std::optional<CommitConfig>& commit() const { return commit_; }
  const DecoderQuantization& decoderQuant() const { return decoderQuant_; }
  const std::optional<DecoderQuantization::Format>& encoderQuant() const { return encoderQuant_; }
  const std::filesystem::path& vocabURL() const { return vocabURL_; }
  const std::optional<std::filesystem::path>& packDirectory() const { return packDirectory_; }
  const TokenBytes& tokenBytes() const { return tokenBytes_; }
  const CommitVocab& commitVocab() const { return commitVocab_; }
  const std::shared_ptr<const Lexicon>& lexicon() const { return lexicon_; }
  std::pair<size_t, size_t> loadMemory() const { return loadMemory_; }
  // The two-line load report as written to stderr.
  const std::string& loadReport() const { return loadReport_; }
  bool primerCacheEnabled() const { return primerCacheEnabled_; }
  // Turning the cache off empties it; while off nothing is looked up or stored.
  void setPrimerCacheEnabled(bool on);
  const PrimerCache& primerCache() const { return primerCache_; }

  // --- Primers ----------------------------------------------------------------------------------------
  // The encoder's rows of 16 kHz history audio (its mel without the trailing frame, in encoderDType),
  // mean-pooled by `pool` (below 2: none), as float32 [1, r, hidden], evaluated.
  mx::array historyAudioRows(std::span<const float> audio, int64_t pool) const;
  // Rows [b, n, d] → [b, ceil(n / k), d]: each run of k rows (the last possibly shorter) by its mean;
  // k = 1 returns the rows themselves.
  static mx::array meanPool(const mx::array& rows, int64_t k);
  // historyAudioRows through the primer cache (while it is on); notes the hit in lastPrimerReuse.
  mx::array cachedHistoryAudioRows(std::span<const float> audio, int64_t pool);
  // A history-rows primer of the primer's history (none, history or history rows) and the text and rows
  // before the caret; other primers are refused.
  std::expected<LivePrimer, SessionCreationError> withLeftContext(const std::optional<LivePrimer>& primer,
                                                                 const LeftContext& left);

  // --- Fitting history rows (history_fitting.cpp) -------------------------------------------------------
  // Called once per step with the step number (from 1) and the loss before that step's update.
  using FittingProgress = std::function<void(int64_t step, float loss)>;
  struct FittedRows {
    mx::array rows;  // float32, the start rows' shape
    std::vector<float> losses;
  };
  struct Companion {
    mx::array rows;  // [1, w, hidden]
    std::string text;
  };
  // Adam on rows so that the decoder, reading them as audio, writes the history text (continued by each
  // companion's text after its rows); max(steps, 1) steps, no early stop. An empty history text with no
  // companion, or text the tokenizer cannot encode, is refused before any step.
  std::expected<FittedRows, SessionCreationError> fitHistoryRows(const mx::array& start, std::string_view text,
                                                                 const std::vector<Companion>& companions, int64_t steps,
                                                                 float learningRate, const FittingProgress& progress = {});
  std::expected<FittedRows, SessionCreationError> fitHistoryRowsNoStop(const mx::array& start, std::string_view text,
                                                                       int64_t steps, float learningRate,
                                                                       const FittingProgress& progress = {});
  // The optimiser loop: the loss of the parameter (argument 0) differentiated, the global gradient norm
  // clipped to 1, Adam's update with β1 0.9, β2 0.999, ε 1e-8.
  static FittedRows adam(const mx::array& start, const std::function<mx::array(const std::vector<mx::array>&)>& loss,
                         int64_t steps, float learningRate, const FittingProgress& progress = {});

  // --- Context rows (context_rows.cpp) ------------------------------------------------------------------
  // The decoder's input embeddings [n, hidden] of the ids.
  mx::array tokenEmbeddings(std::span<const int32_t> ids) const;
  // 11528, the encoding of " English+French" (names capitalised, joined by "+"), 151704; no languages:
  // 11528, 2240, 151704.
  std::expected<std::vector<int32_t>, SessionCreationError> multilangHeader(std::span<const ASRLanguage> languages);
  // None when the generator fits the loaded decoder, else why not.
  std::optional<std::string> contextRowsIncompatibility(const ContextRowGenerator& generator) const;
  // The generator's rows [1, n·r, hidden] of the trimmed text, evaluated.
  std::expected<mx::array, SessionCreationError> contextRows(std::string_view text, const ContextRowGenerator& generator);
  // The left context of a new session: the text as given and its rows flattened.
  std::expected<LeftContext, ContextRowsError> leftContext(std::string_view text, const ContextRowGenerator& generator);
  // Gives an example's context rows, or none to score it without.
  using ExampleRows = std::function<std::optional<mx::array>(const ContextExample&)>;
  // The mean cross-entropy of the examples' joint texts after their speech (and context rows).
  std::expected<float, SessionCreationError> contextLoss(const std::vector<ContextExample>& examples,
                                                         std::span<const int32_t> header, const ExampleRows& rows);
  // Adam on the generator's parameters, one example a step in a SplitMix64-shuffled order; the generator
  // takes the trained parameters only after the last step. Returns the per-step losses.
  std::expected<std::vector<float>, SessionCreationError> trainContextRows(
      ContextRowGenerator& generator, const std::vector<ContextExample>& examples, std::span<const int32_t> header,
      int64_t steps, float learningRate, uint64_t seed, float copyPenalty, const FittingProgress& progress = {});

  // A lane whose prefix is the primer cache's history prefix adopts the cached scaffold when its key
  // matches, and otherwise stores its own once built (not while a golden recorder or the numerics dump
  // records forwards).
  void reuseScaffold(DecoderLane& lane, const std::optional<mx::array>& prefix,
                     const std::shared_ptr<const DecoderAdapter>& adapter);
  // Builds every lane's scaffold of the session now, ahead of its audio.
  std::expected<void, InferenceError> prepareScaffold(const platform::Uuid& session);

  const std::shared_ptr<Qwen3Decoder> decoder;
  const std::shared_ptr<Qwen3AudioEncoder> encoder;

  // Settings: read when sessions and lanes are created.
  mx::Dtype encoderDType = mx::bfloat16;
  mx::Dtype kvDType = mx::bfloat16;
  struct PrimerReuse {
    bool rows = false, scaffold = false;
    bool operator==(const PrimerReuse&) const = default;
    // "history rows and prefix K/V cached", … (which of the two came from the primer cache).
    std::string_view description() const;
  };
  PrimerReuse lastPrimerReuse;
  // Set only while the session table is empty and without a commit configuration; handed to the decoder.
  const std::shared_ptr<RewindGoldenRecorder>& goldenRecorder() const { return decoder->goldenRecorder; }
  // Installing one while a session is open or commit mode is configured stops the process.
  void setGoldenRecorder(std::shared_ptr<RewindGoldenRecorder> recorder) {
    TAMSEL_CHECK(!recorder || (sessions_.empty() && !commit_),
                 "golden recorder: installed while a session is open or commit mode is configured");
    decoder->goldenRecorder = std::move(recorder);
  }
  // Developer setting: where every session's fed audio and a log of its text are written (session_capture.h).
  std::optional<std::filesystem::path> captureDir;
  int64_t drainTextReserve = 8;
  std::shared_ptr<DraftHead> draftHead;
  int64_t speculativeLookahead = 1;
  std::shared_ptr<const TimingHead> timingHead;
  // Given to every new rewind-mode session while no timing head is loaded (word timing reads every row).
  std::optional<PauseRowWeights> pauseRows;
  std::optional<PackIdentity> modFence;
  std::shared_ptr<StreamingDrafter> streamingDrafter;
  EncoderStreamPolicy rewindEncoderPolicy = EncoderStreamPolicy::rewindDefault();
  RewindDecodePolicy rewindDecodePolicy = RewindDecodePolicy::rewindDefault();
  bool rewindFusePrefill = true;
  bool finishDecodesWaiting = false;
  // Makes each session's voice-activity tracker (the default frame scorer); nothing refuses creation.
  std::function<std::optional<VoiceActivityTracker>()> makeTracker = [] { return VoiceActivityTracker::make(); };

 private:
  InferenceService(Towers towers, const DesignatedOptions& options, platform::Clock& clock);
  // Steps of the designated constructor that can fail: the vocabulary, the lexicon, the report.
  std::expected<void, ServiceLoadError> prepare(const DesignatedOptions& options, platform::Clock::Instant start);

  TranscriptSnapshot snapshotOf(const SessionState& state, const LaneText& lane) const;
  // Re-renders every lane's text from its tokens.
  void syncLanes(SessionState& state) const;
  // Gives a lane the dictation settings: the decode policy, fused prefill, adaptive rewind and replay, tail
  // verification, the drain reserve, the draft head and, with a timing head, a word timer.
  void configureRewind(DecoderLane& lane, const RewindDecodePolicy& policy);
  // Passes 16 kHz samples through the voice schedule and feeds what it releases; returns what it fed.
  std::vector<float> scheduleAndFeed(SessionState& state, std::span<const float> samples, bool primer);
  // One append of the session's capture (files opened on its first call); nothing without captureDir.
  void capture(SessionState& state, const platform::Uuid& id, std::span<const float> feeds, double feedSeconds,
               std::string_view delta);
  std::expected<ByteLevelBPE*, SessionCreationError> tokenizer();
  mx::array embed(std::span<const int32_t> ids) const;
  // The loss of one sequence: the decoder's causal pass over `rows`, the outputs at [first, first +
  // count(targets)) scored against the targets; with a copy penalty, plus c times the mean
  // −log(max(1 − p, 1e-6)) of the copy set's probability p at the rows from `penaltyFrom` on.
  mx::array sequenceLoss(const mx::array& rows, int64_t first, std::span<const int32_t> targets,
                         std::span<const int32_t> copySet = {}, int64_t penaltyFrom = 0, float copyPenalty = 0) const;

  platform::Clock& clock_;
  std::shared_ptr<EncoderFusion> encoderFusion_;
  std::map<platform::Uuid, std::unique_ptr<SessionState>> sessions_;
  std::optional<CommitConfig> commit_;
  DecoderQuantization decoderQuant_;
  std::optional<DecoderQuantization::Format> encoderQuant_;
  std::filesystem::path vocabURL_;
  std::optional<std::filesystem::path> packDirectory_;
  TokenBytes tokenBytes_;
  CommitVocab commitVocab_;
  std::shared_ptr<const Lexicon> lexicon_;
  std::pair<size_t, size_t> loadMemory_{0, 0};
  std::string loadReport_;
  bool primerCacheEnabled_ = true;
  PrimerCache primerCache_;
  std::optional<ByteLevelBPE> bpe_;
  std::map<ASRScriptSet, LogitBias> scriptBiases_;
  std::shared_ptr<const TokenByteTable> timerBytes_;  // the word timers' copy of tokenBytes_
};

}  // namespace tamsel::engine
