#pragma once
// DecoderQuantization: how the text decoder's weights are held at run time: one quantization format per
// group of layers (attention projections, MLP projections, token embedding), or unquantized weights.
// Its text forms are stored in pack metadata, parsed back, and shown in logs, settings and tools, so they
// are exact: "8", "4g128", "mxfp4", "attn=4g128,mlp=4g128,embed=8", "none", "VORTEL packed",
// "none,embed=8 at load".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mx/quant/quantized.h"

namespace tamsel::engine {

class Qwen3Decoder;

struct DecoderQuantization {
  // One quantization format of mx's quantizer. The default value is 8 bits, group 64, affine.
  struct Format {
    int64_t bits = 8;        // bits per quantized weight
    int64_t groupSize = 64;  // weights per group along the input dimension
    mx::QuantizationMode mode = mx::QuantizationMode::affine;

    static const Format affine8;

    // "mxfp4" (4 bits, group 32), "mxfp8" (8 bits, group 32), or affine bits 2, 3, 4, 5, 6 or 8 with an
    // optional "g" and group 32, 64 or 128 ("4g128"; empty pieces around a "g" are dropped, so "8g" and
    // "g8" are "8"). Exact text: no trimming, case-sensitive; "nvfp4" is refused (only weights files name it).
    static std::optional<Format> parse(std::string_view text);
    // "mxfp4", "mxfp8", "nvfp4" by mode; affine: the bits, then "g" and the group unless it is 64.
    std::string description() const;

    friend bool operator==(const Format&, const Format&) = default;
  };

  Format attention;                      // every linear layer under the attention blocks
  Format mlp;                            // every linear layer under the MLP blocks
  Format embedding;                      // the token embedding
  bool floating = false;                 // not quantized by apply(); the three formats are then ignored
  std::optional<Format> loadedEmbedding; // a floating decoder's embedding quantized at load (description only)
  bool vortelPacked = false;             // projections run from packed int4 codes (description only)

  // Every group 8 bits, group 64, affine; not floating. Its description is "8".
  static const DecoderQuantization shipping;

  // "none" (floating), one format for all three groups, or a comma list of "attn=", "mlp=" and "embed="
  // pieces (later pieces win, unnamed groups stay 8-bit; empty pieces and doubled "=" are dropped; an
  // empty list is shipping). Anything else refuses the whole text.
  static std::optional<DecoderQuantization> parse(std::string_view text);
  // The quantization a weights file records in its metadata ("bits", "group_size", "mode"), for all three
  // groups; nothing when the header cannot be read or a key is missing or does not parse.
  static std::optional<DecoderQuantization> fromWeights(const std::filesystem::path& path);
  // Floating: "none" or "VORTEL packed", then ",embed=<format> at load" with a loaded embedding.
  // Otherwise the one format when all three are equal, else "attn=…,mlp=…,embed=…".
  std::string description() const;

  // Replaces the decoder's linear layers and embedding by quantized ones (paths with "self_attn" get
  // `attention`, then "mlp" `mlp`, then "embed_tokens" and an untied head "lm_head" `embedding`; norms and
  // research adapters stay), so
  // that the layers have the shapes the stored quantized weights expect. Nothing when floating. A format
  // the quantizer does not support throws its mx::Error and leaves the decoder unchanged.
  void apply(Qwen3Decoder& decoder) const;

  friend bool operator==(const DecoderQuantization&, const DecoderQuantization&) = default;
};

inline constexpr DecoderQuantization::Format DecoderQuantization::Format::affine8{};
inline constexpr DecoderQuantization DecoderQuantization::shipping{};

}  // namespace tamsel::engine
