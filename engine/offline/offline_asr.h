#pragma once
// OfflineASR: the whole-clip recogniser. It shares the streaming recogniser's audio encoder and text
// decoder (never copying weights) and decodes several clips at once, one decoder lane per clip. This
// header holds the object itself: its three ways of being built, the token alphabet and the audio
// encoding step. Every operation runs on the caller's thread; one caller uses an instance at a time
// (captioners hold the model gate while they do) and the lazily loaded tokenizer is not guarded.
//
// Building one evaluates both towers' weights, switches the shared decoder's MLPs to their compiled,
// batched form (which a streaming service over the same decoder then uses too), clears the array
// layer's buffer cache and applies the shared cache limit (engine/model/array_cache_limit.h).
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/audio/mel_frontend.h"
#include "engine/decoder/draft_head.h"
#include "engine/decoder/media_caption_error.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/model/decoder_quantization.h"
#include "engine/model/model_loading.h"
#include "engine/offline/decode_state.h"
#include "engine/offline/inference_error.h"
#include "engine/offline/lane_output.h"
#include "engine/offline/offline_records.h"
#include "engine/offline/service_towers.h"
#include "engine/pack_format/pack_error.h"
#include "engine/timing/timing_head.h"
#include "engine/tokenizer/byte_level_bpe.h"
#include "engine/vad/streaming_drafter.h"
#include "mx/mx.h"

namespace tamsel::engine {

// Why a recogniser was not built: its own error, or a loader's, passed on unchanged.
using OfflineLoadError = std::variant<InferenceError, PackError, ModelLoadError, DraftHeadError>;
std::string description(const OfflineLoadError& error);
// Why encodeText failed: no tokenizer to be had, or the tokenizer's own error.
using OfflineTextError = std::variant<InferenceError, TokenizerError>;
std::string description(const OfflineTextError& error);

class OfflineASR {
 public:
  using Towers = ServiceTowers;

  // Over towers already in memory; `vocab` is the token map file ("vocab.json"). A token map that cannot
  // be read, is not JSON or is not a map of strings to 32-bit ids is InferenceError::tokenizerUnavailable
  // ("<path> not found or not a token map").
  static std::expected<std::shared_ptr<OfflineASR>, OfflineLoadError> make(
      std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<Qwen3AudioEncoder> encoder,
      std::optional<DecoderQuantization> decoderQuant, std::optional<DecoderQuantization::Format> encoderQuant,
      const std::filesystem::path& vocab);
  // A pack folder: its model and draft head, then its companions (the timing head from the named file
  // when it exists, the streaming drafter when the pack holds its files).
  static std::expected<std::shared_ptr<OfflineASR>, OfflineLoadError> load(const std::filesystem::path& pack,
                                                                           const std::string& timingHead);
  // Over a running streaming service's towers, loading nothing but the token map.
  static std::expected<std::shared_ptr<OfflineASR>, OfflineLoadError> sharing(const ServiceTowers& towers);
  // The unquantised public checkpoint of the local model-hub cache (the 0.6B unless another is named),
  // shaped by its config.json.
  static std::expected<std::shared_ptr<OfflineASR>, OfflineLoadError> unquantizedCheckpoint(
      const std::string& repository = std::string(qwen3ASR_0_6BRepository));

  OfflineASR(const OfflineASR&) = delete;
  OfflineASR& operator=(const OfflineASR&) = delete;

  // --- Token alphabet ---------------------------------------------------------------------------------
  // The ids' bytes as text; ids without an entry add nothing, and a run that ends inside a multi-byte
  // character gives the text before it.
  std::string text(std::span<const int32_t> ids) const;
  // Byte-level BPE with "merges.txt" (or "tokenizer.json") beside the token map, else the cached public
  // checkpoint's; with neither, InferenceError::tokenizerUnavailable, and the next call looks again.
  std::expected<std::vector<int32_t>, OfflineTextError> encodeText(std::string_view text);
  // Whether the language's name is one token after the space marker.
  bool canForce(const CaptionLanguage& language) const { return nameTokens.contains(language.name); }

  // --- Audio ------------------------------------------------------------------------------------------
  // 16 kHz mono samples → log-mel features [1, 128, frames] float32, the trailing partial frame dropped.
  mx::array features(std::span<const float> samples) const;
  // Samples → encoder rows, adding the wall time to work.encoderSeconds and the clip's seconds to
  // work.audioSeconds.
  std::shared_ptr<const EncodedAudio> encode(std::span<const float> samples, ASRWork& work) const;
  // Precomputed features → encoder rows with the caller's seconds; windowRows none: the encoder's own.
  std::shared_ptr<const EncodedAudio> encode(const mx::array& features, double seconds,
                                             std::optional<int64_t> windowRows) const;

  // --- Prompts, prefill and generation (offline_generation.cpp) ---------------------------------------
  // The style's prefix, the audio, then the suffix and the extra ids (a forced language's header goes
  // there); style none: the recogniser's `prompt`.
  Prompt speechPrompt(std::shared_ptr<const EncodedAudio> audio, const std::vector<int32_t>& extra,
                      std::optional<PromptStyle> style = std::nullopt) const;
  // The ids that force a language: "language", its name token, the transcript marker; none without a
  // language; a language whose name is not one token is MediaCaptionError::unsupportedLanguage.
  std::expected<std::vector<int32_t>, MediaCaptionError> languageHeader(const std::optional<CaptionLanguage>& language) const;
  // (prefix ids, suffix ids + the language header) in the recogniser's style; a language without a
  // name token is MediaCaptionError::unsupportedLanguage.
  std::expected<std::pair<std::vector<int32_t>, std::vector<int32_t>>, MediaCaptionError> promptLayout(
      const std::optional<CaptionLanguage>& language) const;
  // A prompt's rows [rows, hidden] in `dtype`: audio rows as they are, token ids through the embedding.
  mx::array embed(const Prompt& prompt) const;
  // One decoder pass over the prompts left-padded to the longest (T rows; pad rows see only themselves,
  // real rows only the real rows before them; positions count from the padded block's first row): the
  // new state and the next-token logits [lanes, vocab] float32. Adds lanes × T to work.prefillRows.
  // No prompt, or an adapter list of another length, stops the process.
  std::pair<std::shared_ptr<DecodeState>, mx::array> prefill(const std::vector<Prompt>& prompts,
                                                             const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters,
                                                             ASRWork& work) const;
  // Greedy generation of every lane until each stops (end token, cap, repeating tail), keeping hidden
  // states when there is a timing head; none for no prompts. One cap and one adapter slot per prompt.
  std::optional<std::pair<std::vector<LaneOutput>, std::shared_ptr<DecodeState>>> generateCapturing(
      const std::vector<Prompt>& prompts, const std::vector<int64_t>& caps,
      const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters, ASRWork& work) const;
  // The repetition stop every generation loop applies (while repetitionStop): (period, trim) of the first period 1…12 whose
  // tail repeats (period 1 needs 16 repeats, p ≥ 2 max(⌊32 / p⌋, 4)); trimming leaves one copy.
  static std::optional<std::pair<int64_t, int64_t>> repeatingTail(std::span<const int32_t> tokens);
  // Natural-log probability of each row's id under logits [rows, vocab]: [rows].
  static mx::array logprob(const mx::array& logits, const mx::array& ids);
  // Additive bias [lanes, vocab] float32: −nats at each lane's listed ids (ids past the vocabulary skipped).
  mx::array dockBias(const std::vector<std::vector<int32_t>>& docked, float nats) const;

  // --- Forced passes, parsing and word spans (offline_forced.cpp) -------------------------------------
  // One causal pass over the request's speech prompt (with its forced header) followed by `tokens`:
  // the logits that predict each token [T, vocab] float32.
  std::expected<mx::array, MediaCaptionError> forcedLogits(const ASRDecodeRequest& request,
                                                           const std::vector<int32_t>& tokens,
                                                           std::shared_ptr<const DecoderAdapter> adapter) const;
  // The same pass traced: "input_embeds", "layer.NN" per layer, "final_norm" [P + T, hidden] and
  // "logits" [T, vocab], all float32 and evaluated.
  std::expected<std::map<std::string, mx::array>, MediaCaptionError> forcedTrace(
      const ASRDecodeRequest& request, const std::vector<int32_t>& tokens,
      std::shared_ptr<const DecoderAdapter> adapter) const;
  // Per forced token: the model's own choice there and how far its logit lies above the forced token's.
  struct ForcedChoice {
    int32_t choice;
    float lead;
  };
  std::expected<std::vector<ForcedChoice>, MediaCaptionError> forcedChoices(
      const ASRDecodeRequest& request, const std::vector<int32_t>& tokens,
      std::shared_ptr<const DecoderAdapter> adapter) const;
  // A lane's tokens as a result: the language header before the transcript marker split off (unless a
  // language was forced) and the transcript decoded and trimmed; no word spans.
  ASRDecodeResult parse(const std::vector<int32_t>& tokens, const std::optional<CaptionLanguage>& forced,
                        ASRDecodeResult::Stop stop) const;
  // The words of a lane's transcript timed by the head over the hidden states a capturing run kept
  // (empty when it kept none). A lane outside the state's batch stops the process.
  std::vector<WordSpan> wordSpans(const TimingHead& head, int64_t lane, const std::vector<int32_t>& tokens, bool forced,
                                  const DecodeState& state, const EncodedAudio& audio) const;
  // The time in seconds of encoder row `row` of a clip `frames` mel frames long (13 rows a 100-frame
  // chunk, 8 frames each, the chunk's last row 4): the middle of the row's frames.
  static double rowSeconds(int64_t row, int64_t frames);

  // --- Lane decoding and swept generation (offline_decoding.cpp) --------------------------------------
  // A request's prompt (with the forced language's header) and its token cap (maxTokens, else
  // min(⌊12 × seconds⌋ + 32, 1024)).
  std::expected<std::pair<Prompt, int64_t>, MediaCaptionError> transcriptionLane(const ASRDecodeRequest& request) const;
  // One lane per request, each with its adapter slot; results in request order, with word spans when
  // there is a timing head. A language that cannot be forced fails the whole batch before any work.
  std::expected<std::vector<ASRDecodeResult>, MediaCaptionError> decode(const std::vector<ASRDecodeRequest>& requests,
                                                                        const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters,
                                                                        ASRWork& work) const;
  std::expected<std::vector<ASRDecodeResult>, MediaCaptionError> decode(const std::vector<ASRDecodeRequest>& requests,
                                                                        std::shared_ptr<const DecoderAdapter> adapter,
                                                                        ASRWork& work) const;
  // Swept generation: each lane branches into the candidate first tokens the filter picks from its
  // `scan` best, all candidates run `judgeTokens` steps (docked tokens lowered by dockNats in the first
  // choice and the judge steps), the judge picks one per lane and only the picks run to the end.
  struct SweptLane {
    LaneOutput pick;
    std::vector<LaneOutput> judged;
  };
  struct SweptOptions {
    std::vector<int64_t> caps;  // one per lane
    int64_t width = 1;          // most candidates per lane, at least 0
    int64_t scan = 1;           // 1 … vocabSize
    int64_t judgeTokens = 0;    // negative counts as 0
    std::optional<std::vector<std::vector<int32_t>>> docked;
    float dockNats = 0;         // 0 or less: no docking
    std::function<std::vector<int32_t>(int64_t lane, const std::vector<int32_t>& best)> candidates;
    std::function<int64_t(int64_t lane, const std::vector<LaneOutput>& judged)> choose;
    std::shared_ptr<const DecoderAdapter> adapter;
  };
  std::vector<SweptLane> generateSwept(const std::vector<Prompt>& prompts, const SweptOptions& options,
                                       ASRWork& work) const;

  // --- Fields -----------------------------------------------------------------------------------------
  std::shared_ptr<const TimingHead> timingHead;        // word spans are kept when present
  std::shared_ptr<DraftHead> draftHead;                // carried for a streaming service over these towers
  std::shared_ptr<StreamingDrafter> streamingDrafter;  // carried for the streaming captioner
  const std::shared_ptr<Qwen3Decoder> decoder;
  const std::shared_ptr<Qwen3AudioEncoder> encoder;
  const std::optional<DecoderQuantization> decoderQuant;             // none: unquantised bfloat16
  const std::optional<DecoderQuantization::Format> encoderQuant;     // none: unquantised
  std::vector<std::vector<uint8_t>> tokenBytes;  // by id, vocabSize entries; empty for unlisted ids
  std::map<std::string, int32_t> nameTokens;     // language name (and "None") → its one token after "Ġ"
  const MelFrontend mel;
  mx::Dtype dtype = mx::bfloat16;               // encoder input and prompt embeddings
  PromptStyle prompt = PromptStyle::official;
  // The repeating-tail stop of every generation loop; a benchmark that times a fixed number of steps (random
  // weights repeat early) turns it off, so that its lanes run to their caps.
  bool repetitionStop = true;
  const std::filesystem::path vocabDirectory;   // holds "vocab.json"; "merges.txt" or "tokenizer.json" is looked for here
  const std::optional<std::filesystem::path>& packDirectory() const { return packDirectory_; }

 private:
  OfflineASR(std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<Qwen3AudioEncoder> encoder,
             std::optional<DecoderQuantization> decoderQuant, std::optional<DecoderQuantization::Format> encoderQuant,
             std::filesystem::path vocabDirectory);
  std::expected<void, OfflineLoadError> prepare(const std::filesystem::path& vocab);

  // The tokens each row of a generation loop feeds next, computed one step ahead.
  struct Pending {
    mx::array tokens;    // [rows] int32
    mx::array logprobs;  // [rows] float32
  };
  // Arg-max and log-probability of logits [rows, vocab] float32.
  static Pending choose(const mx::array& logits);
  // One step of every generation loop: feeds the pending tokens (bias rows added to the new logits when
  // given, hidden states kept when the state captures), then books the pending tokens into the rows
  // that still run (end token, repetition trim, cap). Returns the next pending tokens.
  Pending step(DecodeState& state, const Pending& current, std::vector<LaneOutput>& rows,
               const std::vector<int64_t>& caps, const std::optional<mx::array>& bias,
               const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters) const;

  std::optional<ByteLevelBPE> bpe_;
  std::optional<std::filesystem::path> packDirectory_;
};

}  // namespace tamsel::engine
