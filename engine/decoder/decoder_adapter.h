#pragma once
// DecoderAdapter: a low-rank (LoRA) correction to the decoder's projections, loaded once from its own
// safetensors form or a PEFT LoRA folder and then applied per batch lane. Immutable after loading and
// shared by reference: a batch whose lanes all hold the very same object runs one product.
//
// Own form: one safetensors file (or a folder holding "adapter.safetensors") with
//   "layers.{i}.{module}.{projection}.A" [rank, in] and ".B" [out, rank] (any scale already applied),
//   optionally "sections.ids" [n] (any numeric type) and "sections.rows" [n, hidden];
//   its metadata names the base pack (ModBase).
// PEFT form: a folder with "adapter_config.json" and "adapter_model.safetensors" holding
//   "base_model.model.model.layers.{i}.{self_attn|mlp}.{projection}.lora_A.weight" [r, in] and
//   ".lora_B.weight" [out, r]; lora_alpha / r is folded into b.
// Both are outside input: every tensor's rank, shapes, layer index and projection are checked before use.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/decoder/media_caption_error.h"
#include "engine/decoder/qwen3_decoder_config.h"
#include "platform/base/file.h"
#include "engine/pack_format/mod_base.h"
#include "mx/mx.h"
#include "platform/os/json.h"

namespace tamsel::engine {

class Qwen3Decoder;

// The array layer's refusal of a weights file (malformed, unreadable), its text unchanged.
struct TensorLoadError {
  std::string message;
  const std::string& description() const { return message; }
};

// Why an adapter did not load: the adapter's own refusal (MediaCaptionError::adapter), or the failure of
// a step it relies on, passed on unchanged (reading a file, parsing JSON, loading tensors, the base).
using DecoderAdapterError = std::variant<MediaCaptionError, platform::FileError, platform::JSONReadError, TensorLoadError,
                                         ModBaseError>;
std::string description(const DecoderAdapterError& error);

class DecoderAdapter {
 public:
  // a [input width, rank], b [rank, output width]: the delta for input rows x is (x·a)·b.
  struct FactorPair {
    mx::array a;
    mx::array b;
  };
  using LayerFactors = std::map<std::string, FactorPair>;  // projection name ("q_proj", …) → factors
  using SectionRows = std::map<std::int32_t, mx::array>;   // section token → embedding row [hidden]

  // The seven projections an adapter may correct.
  static constexpr std::array<std::string_view, 7> projections = {"q_proj",    "k_proj",  "v_proj",   "o_proj",
                                                                  "gate_proj", "up_proj", "down_proj"};
  // The PEFT module a projection sits in ("self_attn" or "mlp"); empty for another name.
  static std::string_view module(std::string_view projection);
  // A projection's input and output widths in a decoder of that shape; nothing for another name.
  static std::optional<std::pair<int64_t, int64_t>> widths(std::string_view projection, const Qwen3DecoderConfig& config);

  // One entry per decoder layer (empty for a layer without factors); no name, no section rows, the
  // Vesk base.
  explicit DecoderAdapter(std::vector<LayerFactors> factors);
  DecoderAdapter(std::string name, std::vector<LayerFactors> factors, SectionRows sectionRows, ModBase base);

  // Loads a file, an own-form folder or a PEFT folder for a decoder of `layers` layers, every array
  // converted to `dtype`, copied out of the file and evaluated. The first failure met stops the load.
  static std::expected<std::shared_ptr<const DecoderAdapter>, DecoderAdapterError> load(const std::filesystem::path& url,
                                                                                       int64_t layers, mx::Dtype dtype);
  // The per-layer factors of a PEFT folder (`layers` dictionaries, possibly all empty).
  static std::expected<std::vector<LayerFactors>, DecoderAdapterError> peft(const std::filesystem::path& folder,
                                                                           int64_t layers, mx::Dtype dtype);

  // The URL's last component, or its folder's name when that is "adapter.safetensors".
  const std::string& name() const { return name_; }
  const std::vector<LayerFactors>& factors() const { return factors_; }
  // Whether some layer has factors for gate_proj, up_proj or down_proj.
  bool touchesMLP() const { return touchesMLP_; }
  // Bytes of every a, b and section row.
  int64_t residentBytes() const { return residentBytes_; }
  const SectionRows& sectionRows() const { return sectionRows_; }
  const ModBase& base() const { return base_; }
  // Rows for both SectionToken::context and SectionToken::boundary: the adapter reads a context section.
  bool readsSections() const;

  // The factors of a layer's projection, or nothing.
  const FactorPair* pair(int64_t layer, const std::string& projection) const;

  // Whether the adapter fits a decoder: every section row `hiddenSize` wide, one factor dictionary per
  // layer, every pair a known projection of that projection's widths. The refusal names the mismatch.
  std::expected<void, MediaCaptionError> check(const Qwen3DecoderConfig& fits) const;

  // The input embeddings [1, n, hidden] of `ids` with the decoder's token table, the adapter's rows in
  // place of the section tokens it has rows for. A row of another width than the decoder's hidden is
  // the fit check's refusal (check() first and it cannot happen).
  std::expected<mx::array, MediaCaptionError> embedSections(std::span<const std::int32_t> ids,
                                                            const Qwen3Decoder& decoder) const;

  // The delta [rows, positions, width] of one projection for x [rows, positions, in], one adapter (or
  // none) per batch row of x; absent when no adapter of the list has factors for it. A batch whose rows
  // all hold the very same adapter is one product; otherwise each row gets its own adapter's delta, or
  // zeros. Deltas are in x's element type.
  static std::optional<mx::array> lanes(const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters,
                                        int64_t layer, const std::string& projection, const mx::array& x,
                                        int64_t width);

 private:
  std::string name_;
  std::vector<LayerFactors> factors_;
  bool touchesMLP_ = false;
  int64_t residentBytes_ = 0;
  SectionRows sectionRows_;
  ModBase base_;
};

}  // namespace tamsel::engine
