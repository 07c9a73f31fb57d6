#pragma once
// What the aligner's checkpoint and pack loaders share: towers built from the presets (placeholder
// weights, optionally in the quantised structure) and strict-or-tolerant parameter updates that report
// mx's refusal instead of throwing it.
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>

#include "engine/offline/aligner_presets.h"
#include "engine/offline/forced_aligner.h"

namespace tamsel::engine {

struct AlignerTowers {
  std::shared_ptr<Qwen3Decoder> decoder;
  std::shared_ptr<Qwen3AudioEncoder> encoder;
  std::shared_ptr<mx::nn::Linear> head;
};

struct AlignerQuantization {
  int bits;
  int groupSize;
};

// Decoder, encoder and head (decoder width → timestamp classes, no bias), their linear and embedding
// weights placeholders; with a quantisation, in ForcedAligner::quantizeStructure's layout.
AlignerTowers alignerTowers(const AlignerPresets& presets, std::optional<AlignerQuantization> quantization);

// Sets the module's parameters from the table (converted to `dtype` when given) under `verify`;
// placeholders the table leaves unset become zeros. mx's refusal comes back as its text; nothing is
// changed then.
std::expected<void, ParameterUpdateError> setAlignerParameters(mx::nn::Module& module,
                                                               const std::unordered_map<std::string, mx::array>& table,
                                                               std::optional<mx::Dtype> dtype, mx::nn::Verify verify);

// Every parameter of the modules evaluated in one go.
void evaluateParameters(std::initializer_list<const mx::nn::Module*> modules);

}  // namespace tamsel::engine
