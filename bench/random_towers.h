#pragma once
// The towers of the 0.6B shapes with random weights as the default pack holds them: the constructors'
// seeded random initialisation in bfloat16, the decoder quantised to 8 bits (affine, group 64), so that
// every run decides the same tokens and so does the same work.
#include <memory>

#include "engine/streaming/inference_service.h"
#include "mx/mx.h"

namespace tamsel::bench {

inline engine::InferenceService::Towers randomTowers06B() {
  using namespace engine;
  mx::random::seed(2026);
  const auto bf16 = [](mx::nn::Module& module) {
    mx::nn::ParameterList params;
    for (const auto& [path, value] : module.flattened_parameters())
      params.push_back({path, mx::astype(value, mx::bfloat16)});
    module.update(params);
  };
  auto decoder = std::make_shared<Qwen3Decoder>(Qwen3DecoderConfig::qwen3ASR_0_6B);
  auto encoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig::qwen3ASR_0_6B);
  bf16(*decoder);
  bf16(*encoder);
  DecoderQuantization::shipping.apply(*decoder);
  return {decoder, encoder};
}

}  // namespace tamsel::bench
