#pragma once
// ForcedAligner: times each word of a known text in a clip with the Qwen3 forced-aligner model. The clip's
// log-mel rows go through its audio encoder, the text follows them word by word with two timestamp
// markers after each word, one causal decoder pass runs over both, and a linear head classifies every
// marker into one of 5000 steps of 80 ms. The raw stamps are repaired into a non-decreasing list and
// paired into word spans. Stamps therefore stop at 399.92 s, whatever the clip's length: the model's
// head has no later class.
//
// Built from a checkpoint folder (or the hub cache), from an aligner pack (aligner_pack.cpp), or over
// given towers. Nothing is retried, logged or cached; every operation runs on the caller's thread, and one
// caller uses an aligner at a time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/audio/mel_frontend.h"
#include "engine/offline/aligned_word.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/model/model_loading.h"
#include "engine/pack_format/pack_error.h"
#include "engine/tokenizer/byte_level_bpe.h"
#include "mx/mx.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine {

// The intermediate values of one alignment.
struct AlignmentTrace {
  std::vector<std::string> words;  // word units, in order
  std::vector<int32_t> inputIDs;   // the prompt ids
  mx::array inputFeatures;         // log-mel [128, T], float32
  mx::array audioFeatures;         // encoder rows [n, hidden] in the aligner's dtype
  mx::array timestampLogits;       // [2W, 5000] float32, the head at the markers
  std::vector<int32_t> rawMs;      // 2W stamps before repair
  std::vector<AlignedWord> items;  // one per word unit
};

struct ForcedAlignerError {
  enum class Kind {
    checkpointNotFound,  // payload: the repository id
    pack,                // payload: the message
  };
  Kind kind;
  std::string payload;
  std::string description() const;
};

// mx's refusal of a parameter update (unknown name, unset parameter, other shape), its text unchanged.
struct ParameterUpdateError {
  std::string message;
  std::string description() const { return message; }
};

using AlignerLoadError = std::variant<ForcedAlignerError, ModelLoadError, TokenizerError, PackError, ParameterUpdateError>;
std::string description(const AlignerLoadError& error);

class ForcedAligner {
 public:
  static constexpr std::string_view repo = "Qwen/Qwen3-ForcedAligner-0.6B";
  static constexpr std::string_view modelID = "Qwen3-ForcedAligner-0.6B";
  static constexpr int timestampStepMs = 80;
  static constexpr int timestampClasses = 5000;
  static constexpr std::string_view packFormat = "tamsel-aligner-pack/1";
  static constexpr std::string_view packWeights = "aligner.safetensors";

  static constexpr int32_t kAudioStart = 151669, kAudioPad = 151676, kAudioEnd = 151670, kTimestamp = 151705;

  // The repository's snapshot in the local hub cache; none there is checkpointNotFound.
  static std::expected<std::shared_ptr<ForcedAligner>, AlignerLoadError> cached(mx::Dtype dtype);
  // A checkpoint folder (safetensors shards, "vocab.json", "merges.txt"); every weight becomes `dtype`
  // and is evaluated before it returns.
  static std::expected<std::shared_ptr<ForcedAligner>, AlignerLoadError> checkpoint(const std::filesystem::path& directory,
                                                                                    mx::Dtype dtype);
  // An aligner pack folder: mapped weights, nothing evaluated (aligner_pack.cpp).
  static std::expected<std::shared_ptr<ForcedAligner>, AlignerLoadError> pack(const std::filesystem::path& directory);
  // Over towers and a head already built (the head maps the decoder's width to timestampClasses).
  ForcedAligner(std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<Qwen3AudioEncoder> encoder,
                std::shared_ptr<mx::nn::Linear> head, ByteLevelBPE tokenizer, mx::Dtype dtype);

  ForcedAligner(const ForcedAligner&) = delete;
  ForcedAligner& operator=(const ForcedAligner&) = delete;

  // Writes the aligner as a pack into `destination` (created with its parents), with the tokenizer files
  // of `tokenizerDirectory` (links resolved) replacing any there. Errors carry the platform's text.
  std::expected<void, std::string> exportPack(const std::filesystem::path& destination,
                                              const std::filesystem::path& tokenizerDirectory) const;
  // Quantises decoder and encoder in place; an aligner that is quantised already stops the process.
  void quantize(int bits, int groupSize);
  // The decoder's every linear and embedding layer, the encoder's linear layers only; the head never.
  static void quantizeStructure(Qwen3Decoder& decoder, Qwen3AudioEncoder& encoder, int bits, int groupSize);

  // The word units of a text: pieces between separators, each cut at Han ideographs (one unit each),
  // with everything but letters, numbers and U+0027 dropped.
  static std::vector<std::string> words(std::string_view text);
  // The aligned word units; a text without units gives none and runs nothing. The only failure is the
  // tokenizer's (a vocabulary that lacks a piece its merges make).
  std::expected<std::vector<AlignedWord>, TokenizerError> align(std::span<const float> samples,
                                                                std::string_view text) const;
  // The whole pass over 16 kHz mono samples (not resampled here); a text without word units gives an
  // empty trace and runs nothing. A clip too short for one mel frame aligns over no audio rows.
  std::expected<AlignmentTrace, TokenizerError> trace(std::span<const float> samples, std::string_view text) const;

  // Helpers of the pass, public for their tests.
  // Samples as they are when the peak is at most 1, else divided by the peak and clamped to ±1.
  static std::vector<float> rangeNormalized(std::span<const float> samples);
  // Encoder rows for T mel frames: 13 per full 100 frames plus ⌈r / 8⌉ for the remainder.
  static int64_t audioRows(int64_t melFrames);
  // Stamps repaired into a non-decreasing list: the earliest longest non-decreasing subsequence stays,
  // runs off it are filled from its neighbours (interpolated when longer than two).
  static std::vector<int32_t> fixTimestamps(std::span<const int32_t> stamps);

  std::shared_ptr<Qwen3Decoder> decoder;
  std::shared_ptr<Qwen3AudioEncoder> encoder;
  std::shared_ptr<mx::nn::Linear> head;
  ByteLevelBPE tokenizer;
  MelFrontend mel;
  mx::Dtype dtype;
  const std::optional<int>& bits() const { return bits_; }
  int groupSize() const { return groupSize_; }
  bool mapped() const { return mapped_; }

 private:
  std::optional<int> bits_;
  int groupSize_ = 64;
  bool mapped_ = false;
};

}  // namespace tamsel::engine
