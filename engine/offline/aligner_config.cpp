#include "engine/offline/aligner_config.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/offline/forced_aligner.h"
#include "platform/base/file.h"

namespace tamsel::engine {
namespace {

// Whole values as whole numbers (1000000, not 1e+06), others in their shortest form.
std::string shortest(double value) {
  char text[32];
  const auto end = value == double(std::int64_t(value)) ? std::to_chars(text, text + sizeof text, std::int64_t(value)).ptr
                                                        : std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

std::expected<void, ModelLoadError> checkAlignerConfig(const std::filesystem::path& directory, const AlignerPresets& presets) {
  const auto file = directory / "config.json";
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return {};
  auto config = readCheckpointConfig(directory);
  if (!config) return std::unexpected(std::move(config.error()));
  const auto text = platform::readFileText(file, platform::file_limits::document);
  const auto root = nlohmann::json::parse(text.value_or(""), nullptr, /*allow_exceptions=*/false);
  const bool native = !root.contains("thinker_config");
  const std::string thinker = native ? "" : "thinker_config.";
  const std::string textKey = thinker + "text_config.", audioKey = thinker + "audio_config.";
  const auto& d = config->decoder;
  const auto& e = config->encoder;
  const auto& pd = presets.decoder;
  const auto& pe = presets.encoder;
  const struct {
    std::string key;
    double value, aligner;
  } fields[] = {
      {textKey + "hidden_size", double(d.hiddenSize), double(pd.hiddenSize)},
      {textKey + "num_hidden_layers", double(d.nLayers), double(pd.nLayers)},
      {textKey + "num_attention_heads", double(d.nHeads), double(pd.nHeads)},
      {textKey + "num_key_value_heads", double(d.nKVHeads), double(pd.nKVHeads)},
      {textKey + "head_dim", double(d.headDim), double(pd.headDim)},
      {textKey + "intermediate_size", double(d.intermediateSize), double(pd.intermediateSize)},
      {textKey + "vocab_size", double(d.vocabSize), double(pd.vocabSize)},
      {textKey + "rms_norm_eps", double(d.rmsNormEps), double(pd.rmsNormEps)},
      {textKey + "rope_theta", double(d.ropeTheta), double(pd.ropeTheta)},
      {textKey + "tie_word_embeddings", double(d.tieWordEmbeddings), double(pd.tieWordEmbeddings)},
      {audioKey + "d_model", double(e.dModel), double(pe.dModel)},
      {audioKey + "encoder_attention_heads", double(e.nHeads), double(pe.nHeads)},
      {audioKey + "encoder_layers", double(e.nLayers), double(pe.nLayers)},
      {audioKey + "encoder_ffn_dim", double(e.ffnDim), double(pe.ffnDim)},
      {audioKey + "downsample_hidden_size", double(e.dsHiddenSize), double(pe.dsHiddenSize)},
      {audioKey + "output_dim", double(e.outputDim), double(pe.outputDim)},
  };
  for (const auto& field : fields)
    if (field.value != field.aligner)
      return std::unexpected(ModelLoadError{"read config", file,
                                            field.key + " is " + shortest(field.value) + "; the forced aligner's is " +
                                                shortest(field.aligner)});
  // The head's classes: the aligner's stamps are its class indices times the step.
  const auto& section = native ? root : root["thinker_config"];
  if (const auto classes = section.find("classify_num"); classes != section.end() &&
                                                        !(classes->is_number_integer() && *classes == ForcedAligner::timestampClasses))
    return std::unexpected(ModelLoadError{"read config", file,
                                          thinker + "classify_num is " + classes->dump() + "; the forced aligner's is " +
                                              std::to_string(ForcedAligner::timestampClasses)});
  return {};
}

}  // namespace tamsel::engine
