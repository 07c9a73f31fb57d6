#pragma once
// MLXPack: the speech-model pack folder "tamsel-mlx-pack/1". Its weights ("model.safetensors", an aligned
// safetensors file, or chunks in the chunk store through "layout.json") hold the groups "decoder.",
// "encoder." and "draft."; its metadata says how they are quantized and stored; "load-config.json" may
// ask for quantization or a Vortel execution at load. load() builds the decoder, the encoder and their
// ring cache over the mapped weights (no copy: only quantization, Vortel expansion or folding and the
// load options touch weight data); write() makes a pack from a loaded model.
//
// All static and stateless apart from the two process-wide Vortel settings, which are set before any
// load starts. Errors: MLXPack::Failure with the texts of the steps, and the errors of the chunk store,
// the aligned reader and the module update passed on unchanged (PackError).
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/decoder/qwen3_decoder_config.h"
#include "engine/encoder/audio_encoder_config.h"
#include "engine/model/decoder_quantization.h"
#include "engine/model/model_loading.h"
#include "engine/pack_format/pack_error.h"

namespace tamsel::engine::MLXPack {

inline constexpr std::string_view format = "tamsel-mlx-pack/1";
inline constexpr std::string_view weightsFile = "model.safetensors";
inline constexpr std::string_view vocabFile = "vocab.json";
inline constexpr std::string_view loadConfigFile = "load-config.json";
inline constexpr std::string_view timingHeadFile = "timing-head.safetensors";
inline constexpr std::string_view upscalerFile = "upscale-x4v3.safetensors";
inline constexpr std::string_view vortelStorage = "vortel-int4-g128/1";

using Metadata = std::unordered_map<std::string, std::string>;

// How Vortel-coded weights run: reconstructed into dense weights, from the packed codes, or folded into
// mx's affine 4-bit group-128 form.
enum class VortelExecution { expanded, packed, affine };
std::string_view name(VortelExecution execution);
std::optional<VortelExecution> parseVortelExecution(std::string_view text);

// Process-wide: used when the pack's options name no execution, and instead of them when forced.
inline VortelExecution vortelExecution = VortelExecution::expanded;
inline bool vortelExecutionForced = false;

struct Header {
  DecoderQuantization decoderQuant;
  std::optional<DecoderQuantization::Format> encoderQuant;  // nothing: an unquantized encoder
  bool hasDraftHead = false;                                // a tensor name begins "draft."
  Metadata metadata;
};

struct Contents {
  LoadedModel model;
  DecoderQuantization decoderQuant;
  std::optional<DecoderQuantization::Format> encoderQuant;
  std::unordered_map<std::string, mx::array> draft;  // the "draft." group, keyed without the prefix
  Metadata metadata;
};

// The options of "load-config.json" (every member optional; unknown members ignored).
struct LoadConfig {
  std::optional<DecoderQuantization::Format> embedding;  // quantize a floating decoder's embedding at load
  std::optional<DecoderQuantization::Format> encoder;    // quantize an unquantized encoder's linear layers
  std::optional<VortelExecution> execution;              // how a Vortel-coded decoder runs

  // Three absences without the file; "<path>: decoder_execution <value>", "<path>: embedding_quant
  // <value>", "<path>: encoder_quant <value>" in that order of checks; read and decode errors passed on.
  static std::expected<LoadConfig, PackError> read(const std::filesystem::path& dir);
};

// The decoder quantization and the stored encoder format of the metadata: "<weights>: format <value>,
// expected tamsel-mlx-pack/1", "<weights>: decoder_quant <value>", "<weights>: encoder_quant missing",
// "<weights>: encoder_quant <value>". `weights` only names the file.
std::expected<std::pair<DecoderQuantization, std::optional<DecoderQuantization::Format>>, Failure> quantization(
    const Metadata& metadata, const std::filesystem::path& weights);

struct Configurations {
  Qwen3DecoderConfig decoder;
  AudioEncoderConfig encoder;
};
// The module shapes "model_architecture" names ("qwen3-asr-1.7b" when absent, "qwen3-asr-0.6b"); anything
// else is "Unsupported model_architecture: <value>". Test code may add shapes (packs/testing/).
std::expected<Configurations, Failure> configurations(const Metadata& metadata);

// The pack's quantization and whether it has a draft head, from the weights header alone (for a
// chunk-served file the header is read across its chunks; messages name the first chunk file).
std::expected<Header, PackError> header(const std::filesystem::path& dir);

// The model of the pack folder, ready to run, with its draft arrays and metadata. A failure leaves
// nothing half-built in the caller's hands.
std::expected<Contents, PackError> load(const std::filesystem::path& dir);

// A pack folder from a model: "model.safetensors" with the decoder's and encoder's parameters, the draft
// head file's arrays, the metadata with "format", "decoder_quant" and "encoder_quant" set and
// "model_architecture" kept when `metadata` names one of the towers' shapes (else set by the decoder's
// width), and a copy of the vocabulary (links resolved) as "vocab.json".
std::expected<void, PackError> write(const std::filesystem::path& dir, const Qwen3Decoder& decoder,
                                     const Qwen3AudioEncoder& encoder, const DecoderQuantization& decoderQuant,
                                     const std::optional<DecoderQuantization::Format>& encoderQuant,
                                     const std::optional<std::filesystem::path>& draftHead,
                                     const std::filesystem::path& vocab, const Metadata& metadata);

}  // namespace tamsel::engine::MLXPack
