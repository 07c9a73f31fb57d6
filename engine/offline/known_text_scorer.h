#pragma once
// KnownTextScorer: how well a clip says a given text. The speech model runs once over the audio, then
// the expected text is teacher-forced in one pass: every token gets the model's log-probability of
// producing exactly it there, beside the model's own first choice. Token scores gather into the text's
// whitespace-separated words, optionally timed by the forced aligner; optional priors score the text
// without audio and against silence, and an optional free decode transcribes the clip unconstrained.
// `recase` picks, word by word, the lowercase or capitalised form the model prefers without audio.
//
// Every call makes its own growing caches (OfflineKV, trimmed back instead of re-running a prompt) and
// drops them on return. No threads or locks: one caller at a time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/audio/mel_frontend.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/offline/forced_aligner.h"
#include "engine/offline/inference_error.h"
#include "engine/offline/known_text_records.h"
#include "engine/offline/offline_asr.h"
#include "engine/offline/offline_kv.h"
#include "engine/tokenizer/byte_level_bpe.h"
#include "mx/mx.h"

namespace tamsel::engine {

// The recognition language as the scorer needs it: its raw name and the tokens the model writes for it
// after the header word (the streaming side's ASRLanguage gives both).
struct ScoringLanguage {
  std::string rawValue;
  std::vector<int32_t> nameTokens;
};

using KnownTextFailure = std::variant<KnownTextError, InferenceError, TokenizerError>;
std::string description(const KnownTextFailure& failure);

class KnownTextScorer {
 public:
  // Clips whose 16 kHz form would exceed this many samples (about 4.6 hours) are refused before
  // anything is allocated, as unsupportedSampleRate with the rate.
  static constexpr uint64_t maxClipSamples = uint64_t(1) << 28;
  static constexpr int resampleQuality = 32;

  // A speech-model pack ("timing-head.safetensors" as its timing head); the tokenizer is the aligner's,
  // else the one in tokenizerDirectory; with neither, tokenizerUnavailable.
  static std::expected<std::shared_ptr<KnownTextScorer>, std::variant<OfflineLoadError, TokenizerError>> load(
      const std::filesystem::path& pack, std::shared_ptr<ForcedAligner> aligner,
      std::optional<std::filesystem::path> tokenizerDirectory);
  // Over parts already loaded (nothing is copied).
  KnownTextScorer(std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<Qwen3AudioEncoder> encoder, ByteLevelBPE tokenizer,
                  std::unordered_map<int32_t, std::vector<uint8_t>> tokenBytes, std::shared_ptr<ForcedAligner> aligner,
                  mx::Dtype dtype);

  std::expected<KnownTextResult, KnownTextFailure> score(std::span<const float> samples, int64_t sampleRate,
                                                         std::string_view text, const ScoringLanguage& language,
                                                         const KnownTextOptions& options = {});
  // Every whitespace-separated word as the lowercase or capitalised form the model prefers without audio,
  // joined with single spaces; white space alone comes back unchanged.
  std::string recase(std::string_view text, const ScoringLanguage& language);

  // --- The steps, public for their tests -------------------------------------------------------------
  struct ByteRange {
    int64_t lower = 0, upper = 0;
  };
  struct TokenSpan {
    ByteRange bytes;
    std::optional<int64_t> anchor;  // the first byte that is not a space, tab, line feed or return
    bool content = false;
  };
  struct Segment {
    std::string text;
    ByteRange bytes;
    ByteRange utf16;
    bool isWord = false;
  };
  struct Forced {
    std::vector<float> logProbs;
    std::vector<int32_t> topIDs;
    std::vector<float> topLogProbs;
  };
  using Caches = std::vector<std::shared_ptr<OfflineKV>>;

  static std::vector<Segment> segments(std::string_view text);
  static bool hasKept(std::string_view text);
  std::expected<std::vector<TokenSpan>, InferenceError> tokenSpans(std::span<const int32_t> ids, std::string_view text) const;
  mx::array encode(std::span<const float> samples) const;
  Caches makeCaches() const;
  // The prompt (with audio rows when given) and the header through the caches: the next-token logits.
  mx::array prefill(const std::optional<mx::array>& rows, std::span<const int32_t> header, Caches& caches) const;
  mx::array embedRows(std::span<const int32_t> ids) const;
  mx::array append(std::span<const int32_t> ids, Caches& caches) const;
  Forced teacherForce(std::span<const int32_t> ids, const mx::array& after, Caches& caches, bool scoreEnd) const;
  KnownTextFreeDecode freeDecode(const mx::array& after, Caches& caches, double seconds) const;
  std::vector<WordScore> buildWords(const std::vector<Segment>& segments, const std::vector<TokenSpan>& spans,
                                    const std::vector<KnownTextToken>& tokens,
                                    const std::optional<std::vector<AlignedWord>>& aligned) const;
  static void trim(Caches& caches, int64_t toOffset);

  std::shared_ptr<Qwen3Decoder> decoder;
  std::shared_ptr<Qwen3AudioEncoder> encoder;
  ByteLevelBPE tokenizer;
  std::unordered_map<int32_t, std::vector<uint8_t>> tokenBytes;  // ids with bytes only
  std::shared_ptr<ForcedAligner> aligner;
  MelFrontend mel;
  mx::Dtype dtype;

 private:
  std::span<const uint8_t> bytesOf(int32_t id) const;
  std::vector<OfflineCache*> pointers(Caches& caches) const;
  mx::array logits(const mx::array& hidden) const;  // output layer, float32
};

}  // namespace tamsel::engine
