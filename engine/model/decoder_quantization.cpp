#include "engine/model/decoder_quantization.h"

#include <charconv>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/pack_format/aligned_safetensors.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

namespace {

using Format = DecoderQuantization::Format;

// A decimal integer with an optional leading sign, nothing else (no blanks), within 64 bits.
std::optional<int64_t> parseInteger(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The pieces of `text` between separators, empty pieces dropped.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The quantizer takes int fields; values beyond int would wrap into a different, valid-looking format.
int quantizerField(int64_t value, const char* what) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    mx::fail(std::string("[quantize] The requested ") + what + " " + std::to_string(value) + " is not supported.");
  return static_cast<int>(value);
}

mx::nn::QuantizationSpec quantizerSpec(const Format& format) {
  return {quantizerField(format.groupSize, "group size"), quantizerField(format.bits, "number of bits"),
          mx::quantization_mode_name(format.mode)};
}

}  // namespace

std::optional<Format> Format::parse(std::string_view text) {
  if (text == "mxfp4") return Format{4, 32, mx::QuantizationMode::mxfp4};
  if (text == "mxfp8") return Format{8, 32, mx::QuantizationMode::mxfp8};
  const auto parts = pieces(text, 'g');
  if (parts.empty() || parts.size() > 2) return std::nullopt;
  const auto bits = parseInteger(parts[0]);
  if (!bits || !(*bits == 2 || *bits == 3 || *bits == 4 || *bits == 5 || *bits == 6 || *bits == 8))
    return std::nullopt;
  int64_t group = 64;
  if (parts.size() == 2) {
    const auto parsed = parseInteger(parts[1]);
    if (!parsed || !(*parsed == 32 || *parsed == 64 || *parsed == 128)) return std::nullopt;
    group = *parsed;
  }
  return Format{*bits, group, mx::QuantizationMode::affine};
}

std::string Format::description() const {
  switch (mode) {
    case mx::QuantizationMode::mxfp4: return "mxfp4";
    case mx::QuantizationMode::mxfp8: return "mxfp8";
    case mx::QuantizationMode::nvfp4: return "nvfp4";
    case mx::QuantizationMode::affine: break;
  }
  return groupSize == 64 ? std::to_string(bits) : std::to_string(bits) + "g" + std::to_string(groupSize);
}

std::optional<DecoderQuantization> DecoderQuantization::parse(std::string_view text) {
  DecoderQuantization q;
  if (text == "none") {
    q.floating = true;
    return q;
  }
  if (const auto format = Format::parse(text)) {
    q.attention = q.mlp = q.embedding = *format;
    return q;
  }
  for (const auto piece : pieces(text, ',')) {
    const auto parts = pieces(piece, '=');
    if (parts.size() != 2) return std::nullopt;
    const auto format = Format::parse(parts[1]);
    if (!format) return std::nullopt;
    if (parts[0] == "attn") {
      q.attention = *format;
    } else if (parts[0] == "mlp") {
      q.mlp = *format;
    } else if (parts[0] == "embed") {
      q.embedding = *format;
    } else {
      return std::nullopt;
    }
  }
  return q;
}

std::optional<DecoderQuantization> DecoderQuantization::fromWeights(const std::filesystem::path& path) {
  const auto header = AlignedSafetensors::header(path);
  if (!header) return std::nullopt;
  const auto entry = header->find("__metadata__");
  if (entry == header->end() || !entry->second.is_object()) return std::nullopt;
  const nlohmann::json& metadata = entry->second;
  for (const auto& value : metadata) {
    if (!value.is_string()) return std::nullopt;
  }
  const auto text = [&](const char* key) -> std::optional<std::string_view> {
    const auto it = metadata.find(key);
    if (it == metadata.end()) return std::nullopt;
    return it->get_ref<const std::string&>();
  };
  const auto bitsText = text("bits"), groupText = text("group_size"), modeText = text("mode");
  if (!bitsText || !groupText || !modeText) return std::nullopt;
  const auto bits = parseInteger(*bitsText), group = parseInteger(*groupText);
  if (!bits || !group) return std::nullopt;
  std::optional<mx::QuantizationMode> mode;
  for (const auto m : {mx::QuantizationMode::affine, mx::QuantizationMode::mxfp4, mx::QuantizationMode::mxfp8,
                       mx::QuantizationMode::nvfp4}) {
    if (*modeText == mx::quantization_mode_name(m)) mode = m;
  }
  if (!mode) return std::nullopt;
  DecoderQuantization q;
  q.attention = q.mlp = q.embedding = Format{*bits, *group, *mode};
  return q;
}

std::string DecoderQuantization::description() const {
  if (floating) {
    std::string base = vortelPacked ? "VORTEL packed" : "none";
    if (loadedEmbedding) return base + ",embed=" + loadedEmbedding->description() + " at load";
    return base;
  }
  if (attention == mlp && mlp == embedding) return attention.description();
  return "attn=" + attention.description() + ",mlp=" + mlp.description() + ",embed=" + embedding.description();
}

void DecoderQuantization::apply(Qwen3Decoder& decoder) const {
  if (floating) return;
  const auto attentionSpec = quantizerSpec(attention), mlpSpec = quantizerSpec(mlp),
             embeddingSpec = quantizerSpec(embedding);
  using Spec = std::optional<mx::nn::QuantizationSpec>;
  mx::nn::quantize(decoder, [&](const std::string& path, const mx::nn::Module&) -> Spec {
    if (path.find("self_attn") != std::string::npos) return attentionSpec;
    if (path.find("mlp") != std::string::npos) return mlpSpec;
    if (path.find("embed_tokens") != std::string::npos || path == "lm_head") return embeddingSpec;
    return std::nullopt;
  });
}

}  // namespace tamsel::engine
