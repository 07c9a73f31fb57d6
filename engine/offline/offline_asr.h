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
#include "engine/packs/pack_error.h"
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
  // The unquantised public checkpoint "Qwen/Qwen3-ASR-1.7B" of the local model-hub cache.
  static std::expected<std::shared_ptr<OfflineASR>, OfflineLoadError> unquantizedCheckpoint();

  OfflineASR(const OfflineASR&) = delete;
  OfflineASR& operator=(const OfflineASR&) = delete;

  // --- Token alphabet ---------------------------------------------------------------------------------
  // The ids' bytes as text; ids without an entry add nothing, and a run that ends inside a multi-byte
  // character gives the text before it.
  std::string text(std::span<const int32_t> ids) const;
  // Byte-level BPE with "merges.txt" beside the token map, else the cached public checkpoint's; with
  // neither, InferenceError::tokenizerUnavailable, and the next call looks again.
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
  // The repetition stop every generation loop applies: (period, trim) of the first period 1…12 whose
  // tail repeats (period 1 needs 16 repeats, p ≥ 2 max(⌊32 / p⌋, 4)); trimming leaves one copy.
  static std::optional<std::pair<int64_t, int64_t>> repeatingTail(std::span<const int32_t> tokens);
  // Natural-log probability of each row's id under logits [rows, vocab]: [rows].
  static mx::array logprob(const mx::array& logits, const mx::array& ids);
  // Additive bias [lanes, vocab] float32: −nats at each lane's listed ids (ids past the vocabulary skipped).
  mx::array dockBias(const std::vector<std::vector<int32_t>>& docked, float nats) const;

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
  const std::filesystem::path vocabDirectory;   // holds "vocab.json"; "merges.txt" is looked for here
  const std::optional<std::filesystem::path>& packDirectory() const { return packDirectory_; }

 private:
  OfflineASR(std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<Qwen3AudioEncoder> encoder,
             std::optional<DecoderQuantization> decoderQuant, std::optional<DecoderQuantization::Format> encoderQuant,
             std::filesystem::path vocabDirectory);
  std::expected<void, OfflineLoadError> prepare(const std::filesystem::path& vocab);

  std::optional<ByteLevelBPE> bpe_;
  std::optional<std::filesystem::path> packDirectory_;
};

}  // namespace tamsel::engine
