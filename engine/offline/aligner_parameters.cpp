#include "engine/offline/aligner_parameters.h"

#include <algorithm>
#include <exception>

namespace tamsel::engine {

AlignerTowers alignerTowers(const AlignerPresets& presets, std::optional<AlignerQuantization> quantization) {
  const mx::nn::PlaceholderParameters placeholders;
  AlignerTowers towers{std::make_shared<Qwen3Decoder>(presets.decoder), std::make_shared<Qwen3AudioEncoder>(presets.encoder),
                       std::make_shared<mx::nn::Linear>(int(presets.decoder.hiddenSize), ForcedAligner::timestampClasses, false)};
  if (quantization)
    ForcedAligner::quantizeStructure(*towers.decoder, *towers.encoder, quantization->bits, quantization->groupSize);
  return towers;
}

std::expected<void, ParameterUpdateError> setAlignerParameters(mx::nn::Module& module,
                                                               const std::unordered_map<std::string, mx::array>& table,
                                                               std::optional<mx::Dtype> dtype, mx::nn::Verify verify) {
  mx::nn::ParameterList parameters;
  for (const auto& [name, value] : table) parameters.emplace_back(name, dtype ? mx::astype(value, *dtype) : value);
  // Sorted, so that a refusal names the same key on every run.
  std::ranges::sort(parameters, {}, &std::pair<std::string, mx::array>::first);
  try {
    module.update(parameters, verify);
  } catch (const std::exception& error) {
    return std::unexpected(ParameterUpdateError{error.what()});
  }
  mx::nn::ParameterList zeros;
  for (const auto& [path, value] : module.flattened_parameters())
    if (mx::nn::isPlaceholder(value)) zeros.emplace_back(path, mx::zeros(value.shape(), dtype.value_or(value.dtype())));
  if (!zeros.empty()) module.update(zeros, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch);
  return {};
}

void evaluateParameters(std::initializer_list<const mx::nn::Module*> modules) {
  std::vector<mx::array> arrays;
  for (const auto* module : modules)
    for (const auto& [name, value] : module->flattened_parameters()) arrays.push_back(value);
  mx::eval(arrays);
}

}  // namespace tamsel::engine
